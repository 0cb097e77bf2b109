// The one main window: pinning, closing, and a second launch (finding and revealing it: core/main_window.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/main_window.h"

namespace sh {

void apply_pinned(App& app, bool pinned);
void set_pinned(App& app, bool on);
void handle_window_event(App& app, const std::string& label, platform::WindowEventKind kind);
void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace sh
