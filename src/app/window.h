// The one main window: finding, revealing, pinning, closing, and a second launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"

namespace sh {

void reveal_main_window(App& app);
void apply_pinned(App& app, bool pinned);
void set_pinned(App& app, bool on);
void handle_window_event(App& app, const std::string& label, platform::WindowEventKind kind);
void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace sh
