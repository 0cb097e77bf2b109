// The shell on GTK 3: the event loop, the one window with its web view, the page's URL scheme and bridge, the
// status-bar icon. Internal to platform/linux. Every GTK and WebKit call happens on the main thread; calls
// from other threads are carried there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "platform/linux/facilities.h"
#include "platform/linux/status_notifier.h"

namespace sh::platform::linux_desktop {

// The scheme the page is served under: schnipselhort://app/index.html.
inline constexpr const char* kPageScheme = "schnipselhort";
inline constexpr const char* kPageOrigin = "schnipselhort://app";
// The script message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "schnipselhort";

// A pixbuf holding a copy of the image's RGBA pixels; nullptr for an image without pixels or whose pixel
// count does not match its size.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image);

// Runs a script in the page of `view`, not waiting for its result.
void run_script(WebKitWebView* view, const std::string& script);

class GtkShell final : public Shell {
 public:
  GtkShell(const Identity& identity, std::thread::id main_thread);
  ~GtkShell() override;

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

  std::string platform_name() const override { return "linux"; }

 private:
  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool on_top = false;
    bool sticky = false;
    bool iconified = false;
    bool closing = false;          // a close request is being handled
    bool close_cancelled = false;  // ... and the handler kept the window
    bool hidden_by_app = false;    // hidden by hide_app; shown again by show_app
    // The X server has mapped the window: it is on screen, though perhaps on another workspace. Unlike the
    // toolkit's own mapped state, this is not yet so in the moment the window is shown.
    bool map_seen = false;
    guint activation_check = 0;  // the pending look whether a request for the focus was granted
    // Events wait while the page loads: a script run before then would reach the document being replaced.
    bool page_loaded = false;
    std::deque<std::string> held_events;
  };

  // Runs `op` on the main thread: at once when there, else posted (its result is then not awaited).
  Status on_main(std::function<Status()> op);
  // Runs a query on the main thread and waits a bounded time for its answer.
  Result<bool> query_on_main(std::function<Result<bool>()> query);
  Window* find(std::string_view label);
  // The window a toolkit signal came from.
  Window* find(GtkWidget* widget);
  Status with_window(std::string_view label, const std::function<Status(Window&)>& op);
  Result<bool> query_window(std::string_view label, std::function<Result<bool>(Window&)> query);
  static gboolean drain_posted(gpointer self);

  // Window and web view (webview.cpp).
  Status create_window(const WindowDescription& description);
  WebKitWebContext* web_context();
  void serve_page_file(WebKitURISchemeRequest* request);
  void on_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message_cb(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void show_and_focus(Window& w, bool take_focus);
  void show_anew_unless_activated(Window& w);
  static void cancel_activation_check(Window& w);
  static gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  Status unhide_app(bool take_focus);

  // Tray (tray.cpp).
  // Where the host finds a status-bar image: the icon folder and the icon's name in it.
  struct TrayImageFile {
    std::string dir;
    std::string icon_name;
  };
  Result<TrayImageFile> write_tray_image(const std::string& id, const RgbaImage& drawn);

  Identity identity_;
  std::thread::id main_thread_;
  const AppContext* context_ = nullptr;
  ShellHandlers handlers_;
  int exit_code_ = 0;
  bool running_ = false;

  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  bool drain_scheduled_ = false;
  bool loop_gone_ = false;

  // Labels of the existing windows, readable from any thread.
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  WebKitWebContext* web_context_ = nullptr;
  bool app_hidden_ = false;

  // The status-bar icons by id, each on the session bus with its menu.
  std::map<std::string, std::unique_ptr<StatusNotifier>, std::less<>> trays_;
};

}  // namespace sh::platform::linux_desktop
