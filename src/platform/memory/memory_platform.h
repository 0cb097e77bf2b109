// An in-memory platform for tests: every request is recorded in order, windows and facilities are simple
// values a test can set up and look at, and any operation can be made to fail by its name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace sh::platform {

struct MemoryWindow {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool on_top = false;
  bool all_workspaces = false;
};

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

struct PasteboardContents {
  bool html_mode = false;
  std::string html;  // the HTML document (HTML mode only)
  std::string text;
  bool operator==(const PasteboardContents&) const = default;
};

class MemoryPlatform : Shell, Pasteboard, Keyboard, Keychain, Autostart, SingleInstance, Paths, Process {
 public:
  using Clock = std::chrono::steady_clock;

  // `root` is an existing folder; config, data and home dirs are made below it. The thread that constructs
  // the platform counts as the main thread.
  explicit MemoryPlatform(std::filesystem::path root);

  Platform platform() { return Platform{*this, *this, *this, *this, *this, *this, *this, *this}; }

  // --- What a test sets up ---
  // Operation names that fail from now on (inject_failure), e.g. "keychain.store", "autostart.is_enabled",
  // "tray.set_menu", "tray.create", "window.show" (also .hide .focus .unminimize .on_top .all_workspaces
  // .cancel_close .is_visible .is_focused), "app.show", "app.hide", "app.unhide", "pasteboard.unavailable",
  // "pasteboard.html", "pasteboard.text", "post_to_main_thread", "emit", "spawn".
  void inject_failure(const std::string& operation);
  void clear_failure(const std::string& operation);
  void remove_window(const std::string& label);
  void set_window(const std::string& label, MemoryWindow window);
  void set_keys_permitted(bool permitted);
  void set_second_copy_running(bool running);  // claim() then answers false
  void set_keychain_token(std::optional<std::string> token);
  void set_autostart_enabled(bool enabled);
  void set_home_dir(std::optional<std::filesystem::path> home);
  void set_config_dir(std::optional<std::filesystem::path> dir);
  void set_data_dir(std::optional<std::filesystem::path> dir);

  // --- What a test looks at ---
  // Every request in order, one line each, e.g. "show_window main", "hide_app", "emit pinned true",
  // "set_tray_menu main-tray", "pasteboard.write_html", "keys.paste", "spawn open ...".
  std::vector<std::string> requests() const;
  void clear_requests();
  std::vector<RecordedEvent> events() const;
  std::vector<Menu> tray_menus() const;  // every menu the tray showed, the one of create_tray_icon first
  std::optional<TrayIconSpec> tray_icon() const;
  std::optional<MemoryWindow> window(const std::string& label) const;
  std::optional<PasteboardContents> pasteboard() const;
  std::vector<Clock::time_point> paste_chords() const;
  std::optional<std::string> keychain_token() const;
  bool autostart_enabled() const;
  std::optional<int> exit_code() const;
  bool app_hidden() const;
  std::vector<std::vector<std::string>> spawned() const;

  // Runs the tasks other threads posted to the main thread; call it on the main thread. Returns how many ran.
  int run_posted_tasks();
  // Waits up to `timeout` until `predicate` holds, running posted tasks meanwhile; true when it held.
  bool wait_until(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // Drives the program like the shell would: a second launch, a menu click, a close request, a command.
  void second_launch(std::vector<std::string> args = {}, std::string cwd = "/");
  void click_menu_item(const std::string& id);
  void request_close(const std::string& label);
  CommandReply call_command(const std::string& name, const std::string& args_json);
  const ShellHandlers& handlers() const { return handlers_; }

  // --- Shell ---
  int run(const AppContext& context, ShellHandlers handlers) override;
  Status post_to_main_thread(std::function<void()> task) override;
  bool on_main_thread() const override;
  Status emit_event(std::string_view name, std::string_view payload_json) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<bool> is_window_focused(std::string_view label) override;
  Status set_window_on_top(std::string_view label, bool on) override;
  Status set_window_on_all_workspaces(std::string_view label, bool on) override;
  Status cancel_window_close(std::string_view label) override;
  Status set_activation_policy_accessory() override;
  Status hide_app() override;
  Status show_app() override;
  Status unhide_app_without_activation() override;
  void exit_app(int code) override;
  Status create_tray_icon(TrayIconSpec spec) override;
  Status set_tray_menu(std::string_view tray_id, Menu menu) override;
  std::string platform_name() const override { return "macos"; }

  // --- Pasteboard ---
  Status write_html(std::string_view html_document, std::string_view text) override;
  Status write_text(std::string_view text) override;

  // --- Keyboard ---
  bool can_post_keys() override;
  void post_paste_chord() override;
  std::optional<std::vector<std::string>> permission_settings_command() override;

  // --- Keychain ---
  Status store_token(std::string_view token) override;
  Result<std::optional<std::string>> read_token() override;
  Status delete_token() override;

  // --- Autostart ---
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  // --- SingleInstance ---
  Result<bool> claim(std::function<void(std::vector<std::string>, std::string)> on_second_launch) override;
  void release() override;

  // --- Paths ---
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;
  std::optional<std::filesystem::path> home_dir() override;

  // --- Process ---
  Status spawn_detached(const std::vector<std::string>& argv) override;

 private:
  // Records `request` and answers whether `operation` is set to fail. Lock held by the caller.
  bool record(const std::string& request, const std::string& operation);
  Status window_op(std::string_view label, const std::string& op, const std::string& operation,
                   const std::function<void(MemoryWindow&)>& f);
  // A window's `flag`, which a hidden program shows as false; fails when `operation` is set to fail.
  Result<bool> window_query(std::string_view label, const std::string& operation,
                            bool MemoryWindow::*flag) const;

  mutable std::mutex mutex_;
  std::thread::id main_thread_;
  std::set<std::string> failing_;
  std::vector<std::string> requests_;
  std::vector<RecordedEvent> events_;
  std::map<std::string, MemoryWindow, std::less<>> windows_;
  std::optional<TrayIconSpec> tray_;
  std::vector<Menu> tray_menus_;
  std::optional<PasteboardContents> pasteboard_;
  std::vector<Clock::time_point> paste_chords_;
  std::optional<std::string> keychain_;
  bool autostart_ = false;
  bool keys_permitted_ = true;
  bool second_copy_running_ = false;
  bool app_hidden_ = false;
  std::optional<int> exit_code_;
  std::vector<std::vector<std::string>> spawned_;
  std::optional<std::filesystem::path> config_dir_, data_dir_, home_dir_;
  std::function<void(std::vector<std::string>, std::string)> on_second_launch_;
  std::mutex hand_over_mutex_;
  bool released_ = false;
  ShellHandlers handlers_;
  std::deque<std::function<void()>> posted_;
  std::condition_variable posted_cv_;
};

}  // namespace sh::platform
