// The one main window as every layer above the core asks for it: whether it exists, and bringing it forward.
#pragma once

#include "core/state.h"

namespace sh {

// Whether the main window exists; every window request first asks this.
inline bool find_main_window(App& app) {
  return app.platform.shell.has_window(kMainWindow);
}

// Shows the program and its main window, un-minimised and focused. Every request is tried even when the one
// before failed; failures are logged. Main thread.
void reveal_main_window(App& app);

}  // namespace sh
