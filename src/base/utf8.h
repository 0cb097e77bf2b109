// UTF-8 text: validation of the bytes the program reads, and the Unicode white space around a text.
#pragma once

#include <string>
#include <string_view>

namespace sh {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` (UTF-8) without the White_Space characters at its start and end. A malformed byte counts as a
// character that is not white space, so trimming stops there.
std::string_view trim_white_space(std::string_view text);

// `bytes` with every malformed byte replaced by U+FFFD, for text that must reach a consumer that refuses
// malformed UTF-8 (the web view's script engine).
std::string valid_utf8(std::string_view bytes);

}  // namespace sh
