// library-cache.json: the last library received, so a new start shows it at once.
#pragma once

#include <filesystem>
#include <optional>

#include "core/state.h"

namespace sh {

std::optional<std::filesystem::path> cache_path(App& app);
// Writes the cached library whole; every failure is ignored. Concurrent calls are serialised.
void save_cache(App& app);
// Reads the file into the state's cache at start; any failure keeps the empty library, silently.
void load_cache(App& app);

}  // namespace sh
