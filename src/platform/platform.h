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
  // The same picture drawn at other sizes, for desktops that show the icon larger or smaller than `image`.
  std::vector<RgbaImage> other_sizes;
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
// Facilities. One abstract class each, owned by the layer for the life of the program; the program holds
// references, so none of them is copied. Unless a method says otherwise, a failure leaves nothing half done
// and its error text is for the failure log, not for the user.

// The event loop, the windows, the web views' events and the status-bar icon.
class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Runs the event loop until exit_app; calls handlers.setup once the hidden main window exists. Returns the
  // exit code: kFatalExitCode when the display, the window or the set-up failed. Main thread, once.
  virtual int run(const AppContext& context, ShellHandlers handlers) = 0;

  // Runs `task` on the main thread: at once when called there, otherwise later, in posting order. Fails,
  // dropping the task, once the event loop has ended. Any thread.
  virtual Status post_to_main_thread(std::function<void()> task) = 0;
  // Any thread.
  virtual bool on_main_thread() const = 0;

  // Sends an event to every web view; `payload_json` is the compact JSON of the payload. From another thread
  // the event is carried to the main thread and a failure there is not reported back. Any thread.
  virtual Status emit_event(std::string_view name, std::string_view payload_json) = 0;

  // Windows, by label. Each request fails when no window of that label exists. From the main thread it is
  // done before the call returns; from another thread it is carried to the main thread, and only a failure
  // to get it there is reported. Any thread.
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  // The queries fail for a missing window, and from another thread also when the main thread does not answer
  // within a few seconds; callers take a failure for false. Any thread.
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  virtual Result<bool> is_window_focused(std::string_view label) = 0;
  virtual Status set_window_on_top(std::string_view label, bool on) = 0;
  virtual Status set_window_on_all_workspaces(std::string_view label, bool on) = 0;
  // Only meaningful while a close request of that window is being handled: keeps the window open. Main
  // thread.
  virtual Status cancel_window_close(std::string_view label) = 0;

  // The application as a whole; failures as for the window requests. Any thread.
  virtual Status set_activation_policy_accessory() = 0;
  virtual Status hide_app() = 0;
  virtual Status show_app() = 0;
  virtual Status unhide_app_without_activation() = 0;
  // Asks the event loop to end with `code`, through handlers.exit_requested; run() then returns it. Cannot
  // fail. Any thread.
  virtual void exit_app(int code) = 0;

  // The status-bar icon; it stays registered under its id for the life of the program. Fails when the image
  // cannot be handed to the desktop. Main thread.
  virtual Status create_tray_icon(TrayIconSpec spec) = 0;
  // Replaces the whole menu of the icon `tray_id`; fails when there is no such icon, keeping the old menu.
  // Main thread.
  virtual Status set_tray_menu(std::string_view tray_id, Menu menu) = 0;

  // "macos" or "linux": what `get_state` reports to the page. Any thread.
  virtual std::string platform_name() const = 0;
};

// The error texts every pasteboard layer reports. The page shows them as they stand, so they read the same on
// every desktop.
inline constexpr std::string_view kPasteboardUnavailable =
    "Zwischenablage nicht verfügbar: The selected clipboard is not supported with the current system "
    "configuration.";
inline constexpr std::string_view kPasteboardWriteFailed =
    "Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false";

// The general clipboard. Main thread only.
class Pasteboard {
 public:
  Pasteboard() = default;
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;
  virtual ~Pasteboard() = default;
  // Clears the pasteboard and offers `html_document` as HTML with `text` as the plain alternative. Fails with
  // kPasteboardUnavailable when there is no clipboard (nothing changed), with kPasteboardWriteFailed when a
  // part could not be offered; when the plain part fails after the HTML part, the HTML stays.
  virtual Status write_html(std::string_view html_document, std::string_view text) = 0;
  // Clears the pasteboard and offers `text` alone; fails as write_html.
  virtual Status write_text(std::string_view text) = 0;
};

// The hint when the program may not post keys on a desktop that asks for a permission in its system settings;
// the snippet is on the clipboard by then.
inline constexpr std::string_view kAccessibilityHint =
    "Bitte erlaube „Schnipselhort“ unter Systemeinstellungen → Datenschutz & Sicherheit → Bedienungshilfen. "
    "Der Text liegt bereits in der Zwischenablage (⌘V).";

// Why the chord is not posted and the user pastes by hand.
enum class ManualPaste {
  keys_not_permitted,  // can_post_keys answered false
  no_target,           // has_paste_target answered false
};

// Synthetic key events for the paste chord.
class Keyboard {
 public:
  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  virtual ~Keyboard() = default;
  // Whether this program may post synthetic key events, asked afresh before every keystroke; a desktop that
  // cannot tell answers false. Main thread.
  virtual bool can_post_keys() = 0;
  // Whether a window that the chord reaches holds the keyboard focus now; posting without one would paste
  // into nothing, or into a window the user is not typing in. A desktop that cannot tell answers true. Any
  // thread.
  virtual bool has_paste_target() = 0;
  // Posts the paste chord (Command-V / Control-V) to the frontmost application; what fails is skipped
  // silently, the snippet being on the clipboard already. False when the keyboard has no keys to make the
  // chord from: nothing was posted, and the user pastes by hand. Any thread (the paste thread calls it).
  virtual bool post_paste_chord() = 0;
  // What the user is told when the chord is not posted: true on this desktop (its keys, its settings), and
  // said only after the snippet was written to the clipboard. Any thread.
  virtual std::string manual_paste_hint(ManualPaste why) = 0;
  // The command line that opens the system settings where posting keys is permitted, or none when the
  // desktop has no such page. Any thread.
  virtual std::optional<std::vector<std::string>> permission_settings_command() = 0;
};

// The one keychain item of the session token. Each call gives up after a few seconds (a keyring waiting for
// an unlock nobody sees must not hang the program); a time-out is an ordinary failure. Main thread.
class Keychain {
 public:
  Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;
  virtual ~Keychain() = default;
  // Adds or replaces the item; on a failure the old item, if any, stays.
  virtual Status store_token(std::string_view token) = 0;
  // The token, or none when there is no item; a failure means the keychain could not be asked.
  virtual Result<std::optional<std::string>> read_token() = 0;
  // Removes the item; a missing item counts as success.
  virtual Status delete_token() = 0;
};

// Start at log-in. The error texts are the facility's own and reach the page (set_autostart). Main thread.
class Autostart {
 public:
  Autostart() = default;
  Autostart(const Autostart&) = delete;
  Autostart& operator=(const Autostart&) = delete;
  virtual ~Autostart() = default;
  // Registers the program to start at log-in; on a failure nothing is registered.
  virtual Status enable() = 0;
  // Removes the registration; a missing one counts as success.
  virtual Status disable() = 0;
  // Whether the program is registered; a failure means it could not be told.
  virtual Result<bool> is_enabled() = 0;
};

// Only one copy of the program per user.
class SingleInstance {
 public:
  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  virtual ~SingleInstance() = default;
  // Claims the single-instance slot. True: this is the only copy, and `on_second_launch` will be called (on a
  // thread of the layer's) with each later launch's arguments and working directory. False: another copy runs
  // and has been handed this launch's arguments; the caller ends with exit code 0. A slot that cannot be set
  // up counts as claimed (the program runs unguarded); an error means no listener could be started. Main
  // thread, once, before the event loop.
  virtual Result<bool> claim(
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second_launch) = 0;
  // Stops listening for later launches and waits for a hand-over under way to be dropped; once it returns,
  // `on_second_launch` is never called again. Called before the platform goes away; more calls do nothing.
  // Main thread.
  virtual void release() = 0;
};

// The program's folders. None when the desktop cannot name the folder (no home, a relative XDG path); the
// folders need not exist yet. Any thread.
class Paths {
 public:
  Paths() = default;
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;
  virtual ~Paths() = default;
  virtual std::optional<std::filesystem::path> config_dir() = 0;
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  virtual std::optional<std::filesystem::path> home_dir() = 0;
};

// Programs started for the user.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  virtual ~Process() = default;
  // Starts `argv[0]` (looked up on PATH) with the rest as arguments, inheriting the standard streams; does
  // not wait for it, and no thread waits for it either (the event loop collects it when it ends). Fails with
  // the system's text when the program cannot be started. Main thread.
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
