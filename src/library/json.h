// Strict JSON readers for every document the native side reads (library answer, cache file, settings file)
// and the byte-exact writers for what it writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_string.h"
#include "core/state.h"
#include "core/types.h"

namespace sh {

// Each reader gives the record, or an error saying why the document is unreadable (nothing partial is kept;
// the error never quotes the document's values). `bytes` is checked to be UTF-8; the text readers take text
// that was already checked when it was read.
Result<LibraryResponse> read_library_response(std::string_view bytes);
Result<Cache> read_cache(std::string_view text);
// Settings as the file holds them: `token` is set only when the file carries a token text.
Result<Config> read_config(std::string_view text);

// Appends the folder list without any white space.
void write_folders_compact(std::string& out, const std::vector<Folder>& folders);
// Appends the folder list pretty-printed, the list standing at indentation `level` (two spaces a level).
void write_folders_pretty(std::string& out, const std::vector<Folder>& folders, int level);
// The whole library-cache.json text.
std::string write_cache_file(const Cache& cache);
// The whole config.json text: server, pinned, autostart_initialized; never the token.
std::string write_config_file(const Config& config);

}  // namespace sh
