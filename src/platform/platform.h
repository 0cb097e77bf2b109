// The seam between the program and the desktop it runs on. The core only ever talks to these interfaces; the
// Linux layer (platform/linux) and the in-memory layer for tests (platform/memory) implement them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace sh {

// The label of the program's one window: the window the shell creates and every request about it.
inline constexpr std::string_view kMainWindow = "main";
// The exit code of a start that failed: the context, the display, the window or the set-up.
inline constexpr int kFatalExitCode = 101;

namespace platform {

// ---------------------------------------------------------------------------------------------------------------
// Menu model: plain data built by library/tray_menu and turned into a real menu by the layer.

struct MenuItem {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id;  // empty for items without an id (submenus, separators, disabled head items)
  std::string text;
  bool enabled = true;
  bool checked = false;         // check items only
  std::vector<MenuItem> items;  // submenus only

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {Kind::item, std::move(id), std::move(text), enabled, false, {}};
  }
  static MenuItem check(std::string id, std::string text, bool checked) {
    return {Kind::check, std::move(id), std::move(text), true, checked, {}};
  }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    return {Kind::submenu, {}, std::move(text), true, false, std::move(items)};
  }
  static MenuItem separator() { return {Kind::separator, {}, {}, true, false, {}}; }

  bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

// An image as 8-bit RGBA pixels, row by row from the top left.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TrayIconSpec {
  std::string id;
  RgbaImage image;
  bool is_template = false;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
};

// ---------------------------------------------------------------------------------------------------------------
// What the shell calls back into the program. All of these run on the main thread.

// A command from the page. `args_json` is the page's argument object as JSON text. The reply is JSON text on
// success, or the error text that rejects the page's promise.
using CommandReply = Result<std::string>;
using Responder = std::function<void(CommandReply)>;

enum class WindowEventKind { close_requested, other };

struct ShellHandlers {
  // Returns false when the name is none of the program's commands; the shell then answers
  // "Command {} not found" itself.
  std::function<bool(const std::string& name, const std::string& args_json, Responder respond)> command;
  std::function<void(const std::string& item_id)> menu_event;
  std::function<void(const std::string& window_label, WindowEventKind kind)> window_event;
  // Runs once when the event loop is ready and the hidden main window exists. An error is fatal.
  std::function<Status()> setup;
  // An exit request; returns true to let it pass. Requests without a code come from the shell itself.
  std::function<bool(std::optional<int> exit_code)> exit_requested;
};

// The window and page the shell creates, and the files it serves to the web view.
struct PageFile {
  std::string_view content_type;
  std::string_view brotli;  // the file's bytes, Brotli-compressed
};

struct WindowDescription {
  std::string label;
  std::string url;  // page path inside the program's own URL scheme, e.g. "index.html"
  std::string title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool centered = true;
  bool visible = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // bundle identifier
  WindowDescription window;
  RgbaImage window_icon;
  // Looks up a page file by its path ("/index.html"); nullptr for an unknown path.
  std::function<const PageFile*(std::string_view path)> page_file;
};

// ---------------------------------------------------------------------------------------------------------------
// Facilities.

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop until exit; calls handlers.setup once the main window exists. Returns the exit code.
  virtual int run(const AppContext& context, ShellHandlers handlers) = 0;

  // Runs `task` on the main thread: at once when called there, otherwise later, in posting order. Fails when
  // the event loop is gone.
  virtual Status post_to_main_thread(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Sends an event to every web view; `payload_json` is the compact JSON of the payload.
  virtual Status emit_event(std::string_view name, std::string_view payload_json) = 0;

  // Windows, by label. `has_window` is false when no window of that label exists.
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  virtual Result<bool> is_window_focused(std::string_view label) = 0;
  virtual Status set_window_on_top(std::string_view label, bool on) = 0;
  virtual Status set_window_on_all_workspaces(std::string_view label, bool on) = 0;
  // Only meaningful while a close request of that window is being handled: keeps the window open.
  virtual Status cancel_window_close(std::string_view label) = 0;

  // The application as a whole.
  virtual Status set_activation_policy_accessory() = 0;
  virtual Status hide_app() = 0;
  virtual Status show_app() = 0;
  virtual Status unhide_app_without_activation() = 0;
  // Ends the event loop; the process then ends with `code`.
  virtual void exit_app(int code) = 0;

  // The status-bar icon; it stays registered under its id for the life of the program.
  virtual Status create_tray_icon(TrayIconSpec spec) = 0;
  // Replaces the whole menu of the icon `tray_id`; fails when there is no such icon.
  virtual Status set_tray_menu(std::string_view tray_id, Menu menu) = 0;

  // "macos" or "linux": what `get_state` reports to the page.
  virtual std::string platform_name() const = 0;
};

// The error texts every pasteboard layer reports.
inline constexpr std::string_view kPasteboardUnavailable =
    "Zwischenablage nicht verfügbar: The selected clipboard is not supported with the current system "
    "configuration.";
inline constexpr std::string_view kPasteboardWriteFailed =
    "Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false";

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Clears the pasteboard and offers `html_document` as HTML with `text` as the plain alternative. When the
  // plain write fails after the HTML write succeeded, the HTML stays.
  virtual Status write_html(std::string_view html_document, std::string_view text) = 0;
  // Clears the pasteboard and offers `text` alone.
  virtual Status write_text(std::string_view text) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Whether this program may post synthetic key events (asked afresh before every keystroke).
  virtual bool can_post_keys() = 0;
  // Posts the paste chord (Command-V / Control-V) to the frontmost application. Silently skips what fails.
  virtual void post_paste_chord() = 0;
  // The command line that opens the system settings where posting keys is permitted, if the desktop has one.
  virtual std::optional<std::vector<std::string>> permission_settings_command() = 0;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual Status store_token(std::string_view token) = 0;       // adds or replaces the one item
  virtual Result<std::optional<std::string>> read_token() = 0;  // nullopt when there is no item
  virtual Status delete_token() = 0;                            // a missing item counts as success
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Claims the single-instance slot. True: this is the only copy, and `on_second_launch` will be called (on a
  // thread of the layer's) with each later launch's arguments and working directory. False: another copy runs
  // and has been handed this launch's arguments; the caller ends with exit code 0.
  virtual Result<bool> claim(
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second_launch) = 0;
  // Stops listening for later launches and waits for a hand-over under way to be dropped; once it returns,
  // `on_second_launch` is never called again. Called before the platform goes away; more calls do nothing.
  virtual void release() = 0;
};

class Paths {
 public:
  virtual ~Paths() = default;
  virtual std::optional<std::filesystem::path> config_dir() = 0;
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  virtual std::optional<std::filesystem::path> home_dir() = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  // Starts `argv[0]` (looked up on PATH) with the rest as arguments, inheriting the standard streams; does
  // not wait for it.
  virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
};

// One of each facility; the layer owns them, the program holds references.
struct Platform {
  Shell& shell;
  Pasteboard& pasteboard;
  Keyboard& keyboard;
  Keychain& keychain;
  Autostart& autostart;
  SingleInstance& single_instance;
  Paths& paths;
  Process& process;
};

}  // namespace platform
}  // namespace sh
