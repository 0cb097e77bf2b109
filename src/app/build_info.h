#pragma once

#include <string_view>

namespace sh {

// The organisation's server used while no other is known (a build setting shared with the page).
std::string_view default_server_url();

}  // namespace sh
