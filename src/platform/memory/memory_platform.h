// An in-memory platform for tests: one small fake per facility (memory_shell.h, memory_facilities.h), all
// logging into one list of requests in the order they came. A test sets up and looks at plain values, makes
// any operation fail by its facility's typed switch, and drives the program as the shell would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_facilities.h"
#include "platform/memory/memory_log.h"
#include "platform/memory/memory_shell.h"
#include "platform/platform.h"

namespace sh::platform {

class MemoryPlatform {
 public:
  using Clock = MemoryKeyboard::Clock;

  // `root` is an existing folder; config, data and home dirs are made below it. The thread that constructs
  // the platform counts as the main thread.
  explicit MemoryPlatform(const std::filesystem::path& root);
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  Platform platform() {
    return Platform{shell, pasteboard_fake, keyboard, keychain, autostart, single_instance, paths, process};
  }

  // --- Failure switches, one typed set per facility ---
  template <class Failure>
  void inject_failure(Failure f) {
    with_switches(f, true);
  }
  template <class Failure>
  void clear_failure(Failure f) {
    with_switches(f, false);
  }

  // --- What a test sets up ---
  void remove_window(const std::string& label) { shell.remove_window(label); }
  void set_window(const std::string& label, MemoryWindow window) { shell.set_window(label, window); }
  void set_keys_permitted(bool permitted) { keyboard.set_permitted(permitted); }
  void set_paste_target(bool present) { keyboard.set_paste_target(present); }
  void set_chord_keys(bool present) { keyboard.set_chord_keys(present); }
  void set_second_copy_running(bool running) { single_instance.set_second_copy_running(running); }
  void set_keychain_token(std::optional<std::string> token) { keychain.set_token(std::move(token)); }
  void set_autostart_enabled(bool enabled) { autostart.set_enabled(enabled); }
  void set_home_dir(std::optional<std::filesystem::path> dir) { paths.set_home_dir(std::move(dir)); }
  void set_config_dir(std::optional<std::filesystem::path> dir) { paths.set_config_dir(std::move(dir)); }
  void set_data_dir(std::optional<std::filesystem::path> dir) { paths.set_data_dir(std::move(dir)); }

  // --- What a test looks at ---
  // Every request in order, one line each, e.g. "show_window main", "hide_app", "emit pinned true",
  // "set_tray_menu main-tray", "pasteboard.write_html", "keys.paste", "spawn open ...".
  std::vector<std::string> requests() const { return log_.requests(); }
  // Forgets the requests and the events so far.
  void clear_requests() {
    log_.clear();
    shell.clear_events();
  }
  std::vector<RecordedEvent> events() const { return shell.events(); }
  std::vector<Menu> tray_menus() const { return shell.tray_menus(); }
  std::optional<TrayIconSpec> tray_icon() const { return shell.tray_icon(); }
  std::optional<MemoryWindow> window(const std::string& label) const { return shell.window(label); }
  std::optional<PasteboardContents> pasteboard() const { return pasteboard_fake.contents(); }
  std::vector<Clock::time_point> paste_chords() const { return keyboard.paste_chords(); }
  std::optional<std::string> keychain_token() const { return keychain.token(); }
  bool autostart_enabled() const { return autostart.enabled(); }
  std::optional<int> exit_code() const { return shell.exit_code(); }
  bool app_hidden() const { return shell.app_hidden(); }
  std::vector<std::vector<std::string>> spawned() const { return process.spawned(); }

  int run_posted_tasks() { return shell.run_posted_tasks(); }
  bool wait_until(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return shell.wait_until(predicate, timeout);
  }

  // --- Driving the program as the shell would ---
  void second_launch(std::vector<std::string> args = {}, std::string cwd = "/") {
    single_instance.second_launch(std::move(args), std::move(cwd));
  }
  void click_menu_item(const std::string& id);
  void request_close(const std::string& label);
  CommandReply call_command(const std::string& name, const std::string& args_json);
  const ShellHandlers& handlers() const { return shell.handlers(); }

 private:
  // The one place that knows which fake a switch belongs to.
  void with_switches(MemoryShell::Failure f, bool on) { shell.set_failure(f, on); }
  void with_switches(MemoryPasteboard::Failure f, bool on) { pasteboard_fake.set_failure(f, on); }
  void with_switches(MemoryKeychain::Failure f, bool on) { keychain.set_failure(f, on); }
  void with_switches(MemoryAutostart::Failure f, bool on) { autostart.set_failure(f, on); }
  void with_switches(MemorySingleInstance::Failure f, bool on) { single_instance.set_failure(f, on); }
  void with_switches(MemoryProcess::Failure f, bool on) { process.set_failure(f, on); }

  MemoryLog log_;

 public:
  // The fakes themselves, for what the forwarding above does not cover.
  MemoryShell shell{log_};
  MemoryPasteboard pasteboard_fake{log_};
  MemoryKeyboard keyboard{log_};
  MemoryKeychain keychain{log_};
  MemoryAutostart autostart{log_};
  MemorySingleInstance single_instance{log_, [this] { return shell.exit_code().has_value(); }};
  MemoryPaths paths;
  MemoryProcess process{log_};
};

}  // namespace sh::platform
