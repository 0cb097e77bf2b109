// The page's six files as they are stored inside the program: one Brotli stream each, generated at build time
// from ui/ by tools/page_packer.cpp. The default window icon is generated alongside.
#pragma once

#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace sh::context {

// The stored file for a key ("/" followed by the file name), compared byte for byte; nullptr for any other.
const platform::PageFile* find_page_file(std::string_view path);
// Every key, in key order.
std::vector<std::string_view> page_file_keys();
// The 32 x 32 window icon as RGBA pixels.
platform::RgbaImage default_window_icon();

}  // namespace sh::context
