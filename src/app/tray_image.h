// The 44 x 44 status-bar template image, kept inside the program as PNG bytes.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace sh {

// The PNG file's bytes, embedded at build time.
std::string_view tray_image_png();

// Decodes PNG bytes into 8-bit RGBA pixels; an error for bytes that are no readable PNG image.
Result<platform::RgbaImage> decode_png_rgba(std::string_view png);

}  // namespace sh
