#include "app/window.h"

#include "app/config.h"
#include "base/log.h"
#include "library/tray_menu.h"

namespace sh {

void apply_pinned(App& app, bool pinned) {
  if (!find_main_window(app)) return;
  auto& shell = app.platform.shell;
  log_failure(shell.set_window_on_top(kMainWindow, pinned), "keeping the main window above others");
  log_failure(shell.set_window_on_all_workspaces(kMainWindow, pinned),
              "showing the main window on every workspace");
}

// Runs every step even when `on` is already stored: the page and the menu may have shown a stale mark.
void set_pinned(App& app, bool on) {
  app.state.config.with([on](Config& config) { config.pinned = on; });
  save_config(app);
  apply_pinned(app, on);
  if (on) reveal_main_window(app);
  log_failure(app.platform.shell.emit_event("pinned", on ? "true" : "false"), "sending the pinned event");
  refresh_tray(app);
}

// Closing only hides the window: the program lives on in the status bar.
void handle_window_event(App& app, const std::string& label, platform::WindowEventKind kind) {
  if (kind != platform::WindowEventKind::close_requested) return;
  log_failure(app.platform.shell.cancel_window_close(label), "keeping a closed window open");
  log_failure(app.platform.shell.hide_window(label), "hiding a closed window");
}

// Called on the single-instance listener's thread; windows are only touched on the main thread.
void handle_second_instance(App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  // Keeps the application alive until the posted task has run (when it is shared, as it is in the program).
  std::shared_ptr<App> self = app.weak_from_this().lock();
  auto reveal = [self, &app] { reveal_main_window(self ? *self : app); };
  log_failure(app.platform.shell.post_to_main_thread(reveal), "revealing the window for a later launch");
}

}  // namespace sh
