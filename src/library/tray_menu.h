// The status-bar menu, built whole from the state each time something it shows changes.
#pragma once

#include "core/state.h"
#include "platform/platform.h"

namespace sh {

inline constexpr std::string_view kTrayId = "main-tray";
// Menu ids of snippet items: the prefix, then the snippet's id.
inline constexpr std::string_view kSnippetItemPrefix = "snip:";

platform::Menu build_tray_menu(App& app);
platform::MenuItem build_folder_submenu(App& app, const Folder& folder);
// On the main thread: builds the menu and hands it to the tray icon; reports nothing.
void rebuild_tray_menu(App& app);
// From any thread: has the menu rebuilt on the main thread (at once when already there).
void refresh_tray(App& app);

}  // namespace sh
