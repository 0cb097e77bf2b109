// The library request's URL, normalised the way a browser's URL parser normalises an absolute http(s) URL, so
// that the server sees the same request whatever characters the server setting and the version text hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sh {

struct RequestUrl {
  // scheme "://" host [":" port] path ["?" query], percent-encoded; credentials and fragment left out.
  std::string url;
  std::string scheme;  // "http" or "https"
  std::string host;    // as serialised in `url` (IPv6 in brackets)
  // A user name and password written ahead of the host, percent-decoded; set when either is non-empty.
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// Parses `input` as an absolute URL without a base. Fails for a relative URL, a scheme other than http or
// https, a missing or invalid host, an invalid port. Tabs and line breaks anywhere are removed, leading and
// trailing control characters and spaces are trimmed; path and query are percent-encoded; a "#" ends the
// query and the fragment is dropped; "." and ".." path segments are resolved; a default port is dropped.
Result<RequestUrl> parse_request_url(std::string_view input);

}  // namespace sh
