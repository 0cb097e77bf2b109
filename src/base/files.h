// Whole-file reading and writing for the program's own files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sh {

// The whole file as text; an error when it cannot be read or is not valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes all of `bytes` to the file or socket `fd`, going on after interruptions and short writes. False on
// an error, with errno telling which; a socket whose peer is gone fails with EPIPE instead of raising
// SIGPIPE.
bool write_all(int fd, std::string_view bytes);

// Creates the parent folders, writes `contents` to a temporary file beside `path` and renames it over `path`,
// so a reader never sees a half-written file.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace sh
