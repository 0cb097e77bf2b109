// UTF-8 validation for the bytes the program reads.
#pragma once

#include <string_view>

namespace sh {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace sh
