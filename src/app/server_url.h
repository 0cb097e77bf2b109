// The server base URL as the page hands it over at sign-in.
#pragma once

#include <string>
#include <string_view>

namespace sh {

// Removes Unicode white space around `server` (UTF-8) and every trailing "/". Only white space, or nothing,
// gives `fallback`; a text of slashes only gives the empty text.
std::string normalize_server(std::string_view server, std::string_view fallback);

}  // namespace sh
