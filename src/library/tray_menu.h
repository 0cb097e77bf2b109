// The status-bar menu, built whole from the state each time something it shows changes.
#pragma once

#include "core/state.h"
#include "platform/platform.h"

namespace sh {

inline constexpr std::string_view kTrayId = "main-tray";
// Menu ids of snippet items: the prefix, then the snippet's id.
inline constexpr std::string_view kSnippetItemPrefix = "snip:";

// How many levels below the icon the menu nests: the menu's own entries are level 1, a top-level folder's
// entries level 2. Status-bar hosts take the menu over the session bus, where a message may nest at most 64
// containers and every menu level costs three; a deeper reply makes the bus drop the program's connection.
// Twenty levels would still pass; four are left for hosts that forward the menu inside messages of their own.
inline constexpr int kMaxMenuDepth = 16;
// Between the folder names of a snippet listed below its folder's level, and before its own name.
inline constexpr std::string_view kMenuPathSeparator = " / ";

platform::Menu build_tray_menu(App& app);
// The submenu of a folder whose entry stands at `level` (1 for a top-level folder). Subfolders nest as
// submenus down to kMaxMenuDepth; the folder whose entries are the last level lists the snippets of its
// subfolders, in menu order, as items named by their path below it ("B / C / name"), then its own snippets.
platform::MenuItem build_folder_submenu(App& app, const Folder& folder, int level = 1);
// On the main thread: builds the menu and hands it to the tray icon; reports nothing.
void rebuild_tray_menu(App& app);
// From any thread: has the menu rebuilt on the main thread (at once when already there).
void refresh_tray(App& app);

}  // namespace sh
