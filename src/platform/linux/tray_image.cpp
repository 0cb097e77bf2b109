/*
 * Derives two pictures from a template's alpha channel, ignoring its colours: one lays a light
 * glyph over a grown, darker copy of itself, the other blackens the colour bytes. Both keep the
 * template's dimensions, so an outline that would pass the image's edge is cut off there. The
 * functions share no state.
 */
#include "platform/linux/tray_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sh::platform::linux_desktop {

namespace {

// The outline loops index the buffer by width and height without further checks, four bytes a
// pixel, so its size must match exactly.
bool has_pixels(const RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == static_cast<size_t>(image.width) * image.height * 4;
}

}  // namespace

RgbaImage outlined_tray_image(const RgbaImage& template_image) {
  if (!has_pixels(template_image)) return template_image;
  const int width = static_cast<int>(template_image.width);
  const int height = static_cast<int>(template_image.height);
  auto glyph = [&](int x, int y) {
    return template_image.pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] / 255.0;
  };

  // The outline is the glyph grown by its width: each pixel takes the strongest glyph pixel within reach,
  // weakened over the last pixel of the reach so that the outer edge stays smooth.
  const double outline_width = kTrayOutlineWidth * width / kTrayTemplateSize;
  const int reach = static_cast<int>(std::ceil(outline_width + 0.5));
  std::vector<double> outline(static_cast<size_t>(width) * height, 0.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double strongest = 0.0;
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
          // Full strength up to outline_width - 0.5, none from outline_width + 0.5: at width 44
          // that is 2 and 3 pixels, so a neighbour at (2, 2), distance 2.83, counts for about
          // 0.17.
          const double falloff = std::clamp(outline_width + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
          strongest = std::max(strongest, glyph(sx, sy) * falloff);
        }
      }
      outline[static_cast<size_t>(y) * width + x] = strongest;
    }
  }

  RgbaImage drawn = template_image;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double a = glyph(x, y);
      const double o =
          outline[static_cast<size_t>(y) * width + x] * (1.0 - a);  // the outline under the glyph
      const double alpha = a + o;
      // The colour is stored without alpha multiplied in, hence the division, which fully
      // transparent pixels must skip. With a = 0.5 over a full outline, o = 0.5, alpha = 1 and
      // grey = 242 * 0.5 + 26 * 0.5 = 134.
      const double grey = alpha > 0 ? (kTrayGlyphGrey * a + kTrayOutlineGrey * o) / alpha : 0.0;
      std::uint8_t* p = &drawn.pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::lround(grey));
      p[3] = static_cast<std::uint8_t>(std::lround(std::min(alpha, 1.0) * 255.0));
    }
  }
  return drawn;
}

RgbaImage symbolic_tray_image(const RgbaImage& template_image) {
  RgbaImage drawn = template_image;
  if (!has_pixels(drawn)) return drawn;
  for (size_t i = 0; i + 3 < drawn.pixels.size(); i += 4)
    drawn.pixels[i] = drawn.pixels[i + 1] = drawn.pixels[i + 2] = 0;
  return drawn;
}

}  // namespace sh::platform::linux_desktop
