/*
 * Brings a server address into the form that request paths are appended to.
 */
#include "core/server_url.h"

#include "base/utf8.h"

namespace sh {

std::string_view without_trailing_slashes(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return server;
}

std::string normalize_server(std::string_view server, std::string_view fallback) {
  // White space goes first, so the slash in "host/ " becomes the last character.
  std::string_view trimmed = trim_white_space(server);
  if (trimmed.empty()) return std::string(fallback);
  return std::string(without_trailing_slashes(trimmed));
}

}  // namespace sh
