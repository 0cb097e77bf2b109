// Who the program is: the names the shell, the folders, the single-instance socket, the start-at-log-in
// entry and the window take. Fixed when the program is built, from the top-level CMakeLists.txt, which the
// Debian package takes them from too.
#pragma once

#include <string_view>

#include "build_config.h"

namespace sh::context {

inline constexpr std::string_view kProductName = SCHNIPSELHORT_PRODUCT_NAME;
inline constexpr std::string_view kVersion = SCHNIPSELHORT_VERSION;
inline constexpr std::string_view kIdentifier = SCHNIPSELHORT_IDENTIFIER;

}  // namespace sh::context
