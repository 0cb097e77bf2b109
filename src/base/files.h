// Whole-file reading and writing for the program's own files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sh {

// The whole file as text; an error when it cannot be read or is not valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// The program's own file at `path` as it loads it on start: first the leftovers of cut-short writes go, the
// file and its folder (the program's own) lose any permission for the group and others, then the text is
// read. A file that is not there yet (a first start) gives nothing quietly; any other failure
// gives nothing and leaves a line under `context` in the failure log.
std::optional<std::string> load_own_file(const std::filesystem::path& path, std::string_view context);

// Writes all of `bytes` to the file or socket `fd`, going on after interruptions and short writes. False on
// an error, with errno telling which; a socket whose peer is gone fails with EPIPE instead of raising
// SIGPIPE.
bool write_all(int fd, std::string_view bytes);

// The program's files hold the organisation's snippets and the user's settings: only the user may read them.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates `folder` and whichever of its parents are missing, each with `mode` (before the umask); folders
// that are there already are left as they are. An error when a folder cannot be made or a part is no folder.
Status create_folders(const std::filesystem::path& folder, unsigned mode = kPrivateFolderMode);

// Creates the missing parent folders (private, as create_folders does), writes `contents` to a temporary file
// beside `path` and renames it over `path`, so a reader never sees a half-written file. The temporary file
// has no name until it is complete, so a write that is cut short (the process killed, the disk full) leaves
// nothing behind. `mode`: the new file's permissions before the umask; the temporary file is created with
// them, so the contents are never readable by more than that, also when an existing file is replaced.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             unsigned mode = kPrivateFileMode);

// Removes the temporary files that writes of `path` by other processes left beside it when they were cut
// short: those of a file system without unnamed files, of a kill in the instant between naming and renaming,
// and of program versions that named their temporary file from the start. This process's own are kept, so
// a write under way is never disturbed. Failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace sh
