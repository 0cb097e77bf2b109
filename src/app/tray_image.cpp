/*
 * Decodes the embedded PNG images with libpng's simplified interface in two steps: the header is
 * read first, then the pixels go into a buffer sized from it.
 */
#include "app/tray_image.h"

#include <png.h>

namespace sh {

// Embedded at build time, one function per size.
std::string_view tray_image_png_16();
std::string_view tray_image_png_22();
std::string_view tray_image_png_24();
std::string_view tray_image_png_32();
std::string_view tray_image_png_48();
std::string_view tray_image_png_64();
std::string_view tray_image_png_96();
std::string_view tray_image_png_128();

std::vector<std::string_view> tray_image_pngs_at_other_sizes() {
  return {tray_image_png_16(), tray_image_png_22(), tray_image_png_24(), tray_image_png_32(),
          tray_image_png_48(), tray_image_png_64(), tray_image_png_96(), tray_image_png_128()};
}

Result<platform::RgbaImage> decode_png_rgba(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("the status-bar image cannot be decoded: " + message);
  }
  // Set before the size is computed, which depends on it: at four bytes a pixel, 16 x 16 needs
  // 1024 bytes.
  image.format = PNG_FORMAT_RGBA;
  platform::RgbaImage rgba;
  rgba.width = image.width;
  rgba.height = image.height;
  rgba.pixels.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 packs the rows without gaps; no background is given because the alpha channel is
  // kept.
  if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("the status-bar image cannot be decoded: " + message);
  }
  // A successful finish has already released libpng's state, so only the error paths free it.
  return rgba;
}

}  // namespace sh
