// The facilities of the Linux layer, one class each. Internal to platform/linux.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"

namespace sh::platform::linux_desktop {

// GTK clipboard (the CLIPBOARD selection). Main thread only. What was written stays served while the program
// runs; a clipboard manager may take a copy when the program ends.
class GtkPasteboard final : public Pasteboard {
 public:
  Status write_html(std::string_view html_document, std::string_view text) override;
  Status write_text(std::string_view text) override;
  // The user is about to be told to paste the last write by hand. In a Wayland session it is then offered
  // again once a window of the program has the focus, unless someone copied since. Any thread.
  void expect_manual_paste();
};

// The paste chord through the XTest extension on a display connection of its own, so it may run on any thread
// without touching the toolkit's connection. XTest reaches only X windows: in a Wayland session, those of
// Xwayland.
class XTestKeyboard final : public Keyboard {
 public:
  // Without a paste target the user pastes by hand, from `pasteboard`.
  explicit XTestKeyboard(GtkPasteboard& pasteboard) : pasteboard_(pasteboard) {}
  bool can_post_keys() override;
  bool has_paste_target() override;
  bool post_paste_chord() override;
  std::string manual_paste_hint(ManualPaste why) override;
  std::optional<std::vector<std::string>> permission_settings_command() override;

 private:
  GtkPasteboard& pasteboard_;
};

// One libsecret password item under the schema "<identifier>.session". Every call is bounded in time: a
// keyring that never answers (a prompt nobody sees, no session bus) is an ordinary failure.
class SecretKeychain final : public Keychain {
 public:
  explicit SecretKeychain(const Identity& identity);
  Status store_token(std::string_view token) override;
  Result<std::optional<std::string>> read_token() override;
  Status delete_token() override;

 private:
  std::string schema_name_;
  std::string label_;
};

// The XDG autostart entry "<config home>/autostart/<product name>.desktop" starting this executable.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(const Identity& identity);
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  // The entry's text for an executable path; an error for a path a desktop entry cannot hold.
  static Result<std::string> desktop_entry(std::string_view product_name, const std::filesystem::path& exe);

 private:
  std::optional<std::filesystem::path> entry_path() const;
  std::string product_name_;
};

// The user's folders after the XDG base-directory rules.
class XdgPaths final : public Paths {
 public:
  explicit XdgPaths(const Identity& identity);
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;
  std::optional<std::filesystem::path> home_dir() override;

 private:
  std::string identifier_;
};

// A local socket named after the identifier, in the session's runtime folder when there is one, else in /tmp.
// The first copy listens; a later launch of the same user hands over its arguments and working directory and
// is told to end.
class SocketSingleInstance final : public SingleInstance {
 public:
  explicit SocketSingleInstance(const Identity& identity);
  ~SocketSingleInstance() override;
  Result<bool> claim(
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second_launch) override;
  void release() override;

  const std::string& socket_path() const { return path_; }
  // Called on the listener thread after `on_second_launch` with the launcher's startup id of a later launch
  // that carried one. Set before `claim`.
  void on_launch_startup_id(std::function<void(std::string startup_id)> handler) {
    on_startup_id_ = std::move(handler);
  }

 private:
  enum class Wait { ready, timed_out, stopped };
  Wait wait_readable(int fd, int timeout_ms) const;
  void listen_loop(int fd);
  std::function<void(std::string)> on_startup_id_;
  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // written once by release(); the listener watches it beside every other wait
  std::thread listener_;
  unsigned long socket_inode_ = 0;
  std::function<void(std::vector<std::string>, std::string)> on_second_launch_;
};

// Starts programs found on PATH without waiting; the event loop reaps each child when it ends.
class PosixProcess final : public Process {
 public:
  Status spawn_detached(const std::vector<std::string>& argv) override;
};

// Tells Xlib that several threads open display connections; before any other Xlib call.
void init_xlib_threads();

// A Wayland session in which the program runs on Xwayland: the X server is one client of the compositor,
// which decides about focus and clipboard. Asks GDK's default display; main thread only.
bool on_xwayland();

// $XDG_CONFIG_HOME, or ~/.config.
std::optional<std::filesystem::path> xdg_config_home();
// $XDG_RUNTIME_DIR when it is an absolute path.
std::optional<std::filesystem::path> xdg_runtime_dir();

// A launcher that starts the program gives the launch an id (DESKTOP_STARTUP_ID; XDG_ACTIVATION_TOKEN on
// Wayland) and shows busy feedback until the program says it has started. On the main thread: ends that
// feedback for `startup_id`, and a window that is shown takes the launch's activation, so the desktop lets
// it come forward.
void finish_launch_startup(const std::string& startup_id);

std::unique_ptr<Shell> make_gtk_shell(const Identity& identity, std::thread::id main_thread);

}  // namespace sh::platform::linux_desktop
