#include "app/quit.h"

#include "app/window.h"
#include "base/log.h"

namespace sh {

void set_unsaved(App& app, bool on) {
  app.state.quit.set(QuitGuard{.unsaved = on, .asked = false});
}

void request_quit(App& app) {
  // The question goes out at most once: a page that never answers cannot keep the program from ending.
  bool ask = app.state.quit.with([](QuitGuard& guard) {
    bool first = guard.unsaved && !guard.asked;
    guard.asked = guard.asked || first;
    return first;
  });
  if (ask && find_main_window(app)) {
    reveal_main_window(app);
    Status told = app.platform.shell.emit_event("quit-requested", "null");
    if (told) return;
    // A page that cannot be told cannot save either; then quitting waits for nothing.
    log_failure(told, "asking the page to finish before quitting");
  }
  app.platform.shell.exit_app(0);
}

}  // namespace sh
