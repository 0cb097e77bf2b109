// The one JSON string encoder: settings and cache files, command replies, and events to the page all write
// texts through it.
#pragma once

#include <string>
#include <string_view>

namespace sh {

// Appends `text` as a JSON string: the quote, the backslash and the control characters escaped (the six
// short forms, else \u00XX), every other byte as it is.
void write_json_string(std::string& out, std::string_view text);
// `text` as a JSON string of its own, e.g. an event's payload.
std::string json_string(std::string_view text);

}  // namespace sh
