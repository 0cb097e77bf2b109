// The 44 x 44 status-bar template image, kept inside the program as PNG bytes with its other sizes.
#pragma once

#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace sh {

// The PNG file's bytes, embedded at build time.
std::string_view tray_image_png();

// The same image drawn at the other sizes status bars show it at (16 to 128 pixels, at scales 1 and 2), from
// the smallest, as PNG files' bytes embedded at build time.
std::vector<std::string_view> tray_image_pngs_at_other_sizes();

// Decodes PNG bytes into 8-bit RGBA pixels; an error for bytes that are no readable PNG image.
Result<platform::RgbaImage> decode_png_rgba(std::string_view png);

}  // namespace sh
