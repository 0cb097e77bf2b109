// Clicks in the status-bar menu.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"

namespace sh {

void handle_menu_event(App& app, const std::string& id);
std::optional<Snippet> find_snippet(const std::vector<Folder>& folders, std::string_view id);

}  // namespace sh
