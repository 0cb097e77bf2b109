// The background download of the library and the sync status.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"

namespace sh {

// The longest library version the program stores and sends back as `known`, in bytes: far beyond any
// digest or counter, and short enough that the request URL stays sensible.
inline constexpr std::size_t kMaxVersionLength = 1024;

// Starts the sync loop on a thread of the application's workers; it runs until they are stopped.
Status start_sync_loop(App& app);
// The loop itself: a pass, then a wait of 60 s or until woken; ends only when the workers are stopped.
void sync_loop(App& app);
// One pass; every outcome is reported through set_status. A pass cut short by quitting reports nothing.
void sync_library(App& app);
// Stores the status; on a change sends `sync-status` and has the menu rebuilt.
void set_status(App& app, const std::string& status);
// Sends the event `library` with the list.
Status emit_library(App& app, std::vector<Folder> folders);
std::vector<Folder> clone_folders(const std::vector<Folder>& folders);

}  // namespace sh
