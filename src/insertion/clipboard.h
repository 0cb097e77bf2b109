// Writing a snippet to the clipboard: HTML with its plain text as the alternative, or plain text alone.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sh {

// The HTML document offered on the clipboard for a snippet.
std::string build_html_document(std::string_view html, std::string_view text);
Status write_clipboard(platform::Pasteboard& pasteboard, std::string_view html, std::string_view text,
                       bool plain_only);

}  // namespace sh
