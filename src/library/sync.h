// The background download of the library and the sync status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/state.h"

namespace sh {

// Starts the sync loop on its own thread for the life of the program.
void start_sync_loop(std::shared_ptr<App> app);
// The loop itself: a pass, then a wait of 60 s or until woken. Never returns.
[[noreturn]] void sync_loop(std::shared_ptr<App> app);
// One pass; every outcome is reported through set_status.
void sync_library(App& app);
// Stores the status; on a change sends `sync-status` and has the menu rebuilt.
void set_status(App& app, const std::string& status);
// Sends the event `library` with the list.
Status emit_library(App& app, std::vector<Folder> folders);
std::vector<Folder> clone_folders(const std::vector<Folder>& folders);

}  // namespace sh
