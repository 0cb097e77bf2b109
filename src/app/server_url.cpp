/*
 * Cuts a server address down to its bare form by narrowing a view, copying only the result.
 */
#include "app/server_url.h"

#include "base/utf8.h"

namespace sh {

std::string normalize_server(std::string_view server, std::string_view fallback) {
  std::string_view trimmed = trim_white_space(server);
  // The fallback goes back as given, its own trailing slashes included.
  if (trimmed.empty()) return std::string(fallback);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

}  // namespace sh
