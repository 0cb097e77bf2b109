// The event loop, posting to it, events to the page, window and application requests.

#include "platform/linux/gtk_shell.h"

#include <gdk/gdkx.h>
// Xlib names its status type with a macro.
#undef Status

#include <chrono>
#include <iostream>

#include "base/json_string.h"
#include "base/log.h"

namespace sh::platform::linux_desktop {

namespace {

constexpr auto kQueryTimeout = std::chrono::seconds(2);
// How long a compositor may take to give a shown window the focus it was asked for; on a busy machine a
// compositor that grants it still does so well within this.
constexpr guint kActivationWaitMs = 300;
constexpr std::size_t kMostHeldEvents = 64;

std::string no_window(std::string_view label) {
  return "window not found: " + std::string(label);
}

}  // namespace

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void finish_launch_startup(const std::string& startup_id) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* shown = nullptr;
  for (GList* item = windows; item != nullptr && shown == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_mapped(GTK_WIDGET(window)))
      shown = window;
  }
  g_list_free(windows);
  // A shown window takes the id, which ends the feedback and brings the launch's activation with it.
  if (shown != nullptr)
    gtk_window_set_startup_id(shown, startup_id.c_str());
  else
    gdk_notify_startup_complete_with_id(startup_id.c_str());
}

std::unique_ptr<Shell> make_gtk_shell(const Identity& identity, std::thread::id main_thread) {
  return std::make_unique<GtkShell>(identity, main_thread);
}

GtkShell::GtkShell(const Identity& identity, std::thread::id main_thread)
    : identity_(identity), main_thread_(main_thread) {}

GtkShell::~GtkShell() {
  std::lock_guard lock(post_mutex_);
  loop_gone_ = true;
  posted_.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// The loop.

int GtkShell::run(const AppContext& context, ShellHandlers handlers) {
  context_ = &context;
  handlers_ = std::move(handlers);
  g_set_prgname(identity_.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  gdk_set_program_class(context.product_name.c_str());
  // X11 first, in a Wayland session too (through Xwayland): there a Wayland client may write the clipboard
  // only while it holds the keyboard focus, which a click in the status-bar menu never gives it, and the
  // paste chord reaches X windows only. Without an X display GTK goes on to its other backends; GDK_BACKEND
  // still chooses among them.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << context.product_name << ": cannot open the display" << std::endl;
    return kFatalExitCode;
  }
  if (Status created = create_window(context.window); !created) {
    std::cerr << created.error().message << std::endl;
    return kFatalExitCode;
  }

  // The set-up step runs once the loop turns; a failure ends start-up.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        Status status = self->handlers_.setup ? self->handlers_.setup() : ok();
        if (!status) {
          std::cerr << status.error().message << std::endl;
          self->exit_code_ = kFatalExitCode;
          gtk_main_quit();
        }
        // Started: a launcher's busy feedback ends here also when the window stays hidden (GTK itself ends
        // it only when a window is shown).
        gdk_notify_startup_complete();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  running_ = true;
  gtk_main();
  running_ = false;
  {
    std::lock_guard lock(post_mutex_);
    loop_gone_ = true;
    posted_.clear();
  }
  return exit_code_;
}

bool GtkShell::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// One queue in posting order, drained by one idle source at a time: GLib alone does not promise the order of
// sources of equal priority.
Status GtkShell::post_to_main_thread(std::function<void()> task) {
  if (on_main_thread()) {
    if (task) task();
    return ok();
  }
  std::lock_guard lock(post_mutex_);
  if (loop_gone_) return fail("the event loop has ended");
  posted_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
  }
  return ok();
}

gboolean GtkShell::drain_posted(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(self->post_mutex_);
    tasks.swap(self->posted_);
    self->drain_scheduled_ = false;
  }
  for (auto& task : tasks)
    if (task) task();
  return G_SOURCE_REMOVE;
}

Status GtkShell::on_main(std::function<Status()> op) {
  if (on_main_thread()) return op();
  return post_to_main_thread([op = std::move(op)] { log_failure(op(), "window request"); });
}

Result<bool> GtkShell::query_on_main(std::function<Result<bool>()> query) {
  if (on_main_thread()) return query();
  auto answer = std::make_shared<std::promise<Result<bool>>>();
  auto future = answer->get_future();
  Status posted = post_to_main_thread([query = std::move(query), answer] { answer->set_value(query()); });
  if (!posted) return posted.error();
  if (future.wait_for(kQueryTimeout) != std::future_status::ready)
    return fail("the main thread did not answer");
  return future.get();
}

// ---------------------------------------------------------------------------------------------------------------
// Events to the page.

Status GtkShell::emit_event(std::string_view name, std::string_view payload_json) {
  // The payload travels as one string that the page parses as JSON, not as a script literal: the web view
  // frees a script of a large library late (with one every few seconds its process grew by a gigabyte before
  // a collection came), while parsed JSON is collected as it goes. The name travels as a JSON string.
  std::string script = "(function(){var b=window.nativeBridge;if(b&&b.__emit)b.__emit(";
  script += json_string(name);
  script += ",JSON.parse(";
  script += json_string(payload_json);
  script += "));})();";
  return on_main([this, script = std::move(script)]() -> Status {
    for (auto& [label, w] : windows_) {
      if (w->view == nullptr) continue;
      if (w->page_loaded) {
        run_script(w->view, script);
        continue;
      }
      // A page that never finishes loading does not hold on to every event meanwhile.
      if (w->held_events.size() == kMostHeldEvents) w->held_events.pop_front();
      w->held_events.push_back(script);
    }
    return ok();
  });
}

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Windows.

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::Window* GtkShell::find(GtkWidget* widget) {
  for (auto& [label, w] : windows_)
    if (GTK_WIDGET(w->window) == widget) return w.get();
  return nullptr;
}

Status GtkShell::with_window(std::string_view label, const std::function<Status(Window&)>& op) {
  if (!has_window(label)) return fail(no_window(label));
  return on_main([this, label = std::string(label), op]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return fail(no_window(label));
    return op(*w);
  });
}

Result<bool> GtkShell::query_window(std::string_view label, std::function<Result<bool>(Window&)> query) {
  if (!has_window(label)) return fail(no_window(label));
  return query_on_main([this, label = std::string(label), query = std::move(query)]() -> Result<bool> {
    Window* w = find(label);
    if (w == nullptr) return fail(no_window(label));
    return query(*w);
  });
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.find(label) != labels_.end();
}

// Shows the window and, when asked, gives it the focus. The X server's current time goes with the request, so
// the window manager's focus-stealing prevention lets it through.
void GtkShell::show_and_focus(Window& w, bool take_focus) {
  w.hidden_by_app = false;
  gtk_window_set_focus_on_map(w.window, take_focus);
  if (!take_focus) {
    gtk_widget_show(GTK_WIDGET(w.window));
    return;
  }
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
    gdk_x11_window_set_user_time(gdk_window, time);
  }
  gtk_widget_show(GTK_WIDGET(w.window));
  gtk_window_present_with_time(w.window, time);
}

// In a Wayland session some compositors answer a request to activate a window that is already shown with a
// mark alone (sway marks it urgent), wherever it stands: beside the user's window or on another workspace.
// The window then neither comes to the user nor takes the focus, and without the focus the program's
// clipboard never reaches Wayland clients there. A window shown anew is a new window to them, placed where
// the user is and given the focus; so a shown window that did not get the focus it asked for is taken down
// and shown again. Compositors that grant the request see nothing of this.
void GtkShell::show_anew_unless_activated(Window& w) {
  cancel_activation_check(w);
  struct Check {
    GtkShell* shell;
    std::string label;
  };
  w.activation_check = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kActivationWaitMs,
      [](gpointer data) -> gboolean {
        auto* check = static_cast<Check*>(data);
        Window* w = check->shell->find(check->label);
        if (w == nullptr) return G_SOURCE_REMOVE;
        w->activation_check = 0;
        if (w->map_seen && !gtk_window_is_active(w->window)) {
          gtk_widget_hide(GTK_WIDGET(w->window));
          check->shell->show_and_focus(*w, true);
        }
        return G_SOURCE_REMOVE;
      },
      new Check{this, w.label}, [](gpointer data) { delete static_cast<Check*>(data); });
}

// A window hidden or gone meanwhile is left as it is.
void GtkShell::cancel_activation_check(Window& w) {
  if (w.activation_check == 0) return;
  g_source_remove(w.activation_check);
  w.activation_check = 0;
}

Status GtkShell::show_window(std::string_view label) {
  return with_window(label, [](Window& w) {
    w.hidden_by_app = false;
    gtk_window_set_focus_on_map(w.window, TRUE);
    gtk_widget_show(GTK_WIDGET(w.window));
    return ok();
  });
}

Status GtkShell::hide_window(std::string_view label) {
  return with_window(label, [](Window& w) {
    w.hidden_by_app = false;
    cancel_activation_check(w);
    gtk_widget_hide(GTK_WIDGET(w.window));
    return ok();
  });
}

Status GtkShell::focus_window(std::string_view label) {
  return with_window(label, [this](Window& w) {
    // A window shown a moment ago, in the same turn of the loop, gets the focus as a new window.
    bool shown_elsewhere = w.map_seen && !gtk_window_is_active(w.window);
    show_and_focus(w, true);
    if (shown_elsewhere && on_xwayland()) show_anew_unless_activated(w);
    return ok();
  });
}

Status GtkShell::unminimize_window(std::string_view label) {
  return with_window(label, [](Window& w) {
    gtk_window_deiconify(w.window);
    return ok();
  });
}

Result<bool> GtkShell::is_window_visible(std::string_view label) {
  return query_window(label, [](Window& w) -> Result<bool> {
    // A minimised window is not on screen.
    return gtk_widget_get_visible(GTK_WIDGET(w.window)) && !w.iconified;
  });
}

Result<bool> GtkShell::is_window_focused(std::string_view label) {
  return query_window(label, [](Window& w) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(w.window)) && gtk_window_is_active(w.window);
  });
}

Status GtkShell::set_window_on_top(std::string_view label, bool on) {
  return with_window(label, [on](Window& w) {
    w.on_top = on;
    gtk_window_set_keep_above(w.window, on);
    return ok();
  });
}

Status GtkShell::set_window_on_all_workspaces(std::string_view label, bool on) {
  return with_window(label, [on](Window& w) {
    w.sticky = on;
    if (on)
      gtk_window_stick(w.window);
    else
      gtk_window_unstick(w.window);
    return ok();
  });
}

Status GtkShell::cancel_window_close(std::string_view label) {
  if (!on_main_thread()) return fail("a close request can only be cancelled while it is handled");
  Window* w = find(label);
  if (w == nullptr) return fail(no_window(label));
  if (!w->closing) return fail("no close request of window " + std::string(label) + " is pending");
  w->close_cancelled = true;
  return ok();
}

gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  Window* w = self->find(widget);
  if (w == nullptr) return FALSE;
  w->closing = true;
  w->close_cancelled = false;
  std::string name = w->label;  // the handler may change the map
  if (self->handlers_.window_event) self->handlers_.window_event(name, WindowEventKind::close_requested);
  Window* still = self->find(name);
  if (still == nullptr) return FALSE;
  still->closing = false;
  return still->close_cancelled ? TRUE : FALSE;
}

gboolean GtkShell::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  if (Window* w = static_cast<GtkShell*>(data)->find(widget))
    w->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// The window manager forgets keep-above and sticky while a window is unmapped: they are set again on every
// map. Also told of every unmap.
gboolean GtkShell::on_map(GtkWidget* widget, GdkEvent* event, gpointer data) {
  Window* w = static_cast<GtkShell*>(data)->find(widget);
  if (w == nullptr) return FALSE;
  w->map_seen = event->type == GDK_MAP;
  if (!w->map_seen) return FALSE;
  gtk_window_set_keep_above(w->window, w->on_top);
  if (w->sticky) gtk_window_stick(w->window);
  // A window shown without taking the focus takes it again the next time.
  gtk_window_set_focus_on_map(w->window, TRUE);
  return FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (Window* w = self->find(widget)) {
    cancel_activation_check(*w);
    std::string label = w->label;
    {
      std::lock_guard lock(self->labels_mutex_);
      self->labels_.erase(label);
    }
    self->windows_.erase(label);
  }
  // With its last window gone the shell asks to exit; the program may refuse, as it refuses every exit
  // request that carries no code.
  if (self->windows_.empty() && self->running_ &&
      (!self->handlers_.exit_requested || self->handlers_.exit_requested(std::nullopt)))
    gtk_main_quit();
}

// ---------------------------------------------------------------------------------------------------------------
// The application as a whole. A Linux desktop has no application-wide hiding: the program's windows are
// hidden and shown together instead, which hands the focus back to the window that had it before.

Status GtkShell::set_activation_policy_accessory() {
  // The program's presence is its status-bar icon; a window has a taskbar entry only while it is shown.
  return ok();
}

Status GtkShell::hide_app() {
  return on_main([this]() -> Status {
    for (auto& [label, w] : windows_) {
      if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) continue;
      cancel_activation_check(*w);
      gtk_widget_hide(GTK_WIDGET(w->window));
      w->hidden_by_app = true;
    }
    app_hidden_ = true;
    return ok();
  });
}

// Shows again what hide_app hid, with or without giving it the focus.
Status GtkShell::unhide_app(bool take_focus) {
  return on_main([this, take_focus]() -> Status {
    if (!app_hidden_) return ok();
    app_hidden_ = false;
    for (auto& [label, w] : windows_)
      if (w->hidden_by_app) show_and_focus(*w, take_focus);
    return ok();
  });
}

Status GtkShell::show_app() {
  return unhide_app(true);
}

Status GtkShell::unhide_app_without_activation() {
  return unhide_app(false);
}

void GtkShell::exit_app(int code) {
  log_failure(on_main([this, code]() -> Status {
                if (!running_) return ok();
                if (handlers_.exit_requested && !handlers_.exit_requested(code)) return ok();
                exit_code_ = code;
                gtk_main_quit();
                return ok();
              }),
              "ending the event loop");
}

}  // namespace sh::platform::linux_desktop
