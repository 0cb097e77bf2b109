// The server base URL: as the page hands it over at sign-in, and as requests are built on it.
#pragma once

#include <string>
#include <string_view>

namespace sh {

// `server` without its trailing "/" characters (only "/", only at the end): the base that request paths such
// as "/api/library" are appended to.
std::string_view without_trailing_slashes(std::string_view server);

// Removes Unicode white space around `server` (UTF-8) and every trailing "/". Only white space, or nothing,
// gives `fallback`; a text of slashes only gives the empty text.
std::string normalize_server(std::string_view server, std::string_view fallback);

}  // namespace sh
