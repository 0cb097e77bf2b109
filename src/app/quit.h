// Quitting from the status-bar menu while the page may still hold unsaved work.
#pragma once

#include "core/state.h"

namespace sh {

// The page's word on whether it holds work that is not saved yet. Any word also answers an outstanding quit
// request: the page is alive and will ask again by quitting itself. Main thread.
void set_unsaved(App& app, bool on);

// The menu's "quit": with unsaved work and a window to show it in, the window comes forward and the page is
// asked to finish (event `quit-requested`); otherwise, and when asked a second time before the page has
// answered, the program ends at once with code 0. Main thread.
void request_quit(App& app);

}  // namespace sh
