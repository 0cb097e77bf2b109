// Who the program is: the names the shell, the folders, the single-instance socket, the start-at-log-in
// entry and the window take. Fixed when the program is built.
#pragma once

#include <string_view>

namespace sh::context {

inline constexpr std::string_view kProductName = "Schnipselhort";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "team.ostervale.schnipselhort";
inline constexpr std::string_view kPackageName = "schnipselhort";
inline constexpr std::string_view kPackageDescription = "Schnipselhort für das Team";

}  // namespace sh::context
