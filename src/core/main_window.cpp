#include "core/main_window.h"

#include "base/log.h"

namespace sh {

// A window that cannot be un-minimised may still be shown and focused.
void reveal_main_window(App& app) {
  auto& shell = app.platform.shell;
  log_failure(shell.show_app(), "showing the program");
  if (!find_main_window(app)) return;
  log_failure(shell.unminimize_window(kMainWindow), "un-minimising the main window");
  log_failure(shell.show_window(kMainWindow), "showing the main window");
  log_failure(shell.focus_window(kMainWindow), "focusing the main window");
}

}  // namespace sh
