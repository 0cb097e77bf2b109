// Inserting a snippet: clipboard, giving the previous application the front again, then the paste chord.
#pragma once

#include <string_view>

#include "app/state.h"

namespace sh {

// On the main thread; returns before the keystroke is posted (from a short-lived thread of its own).
Status paste_snippet(App& app, std::string_view html, std::string_view text, bool from_window, bool pinned);
void open_accessibility_settings(App& app);

}  // namespace sh
