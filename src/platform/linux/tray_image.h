// The pictures of the status-bar icon, derived from its template image: a glyph given by its alpha channel
// alone, which the desktop is meant to colour in the status bar's text colour. Status-bar hosts on Linux show
// a picture as it is, on light and on dark panels, and the program cannot learn the panel's colour (a panel
// may have a dark mode apart from the desktop theme). Internal to platform/linux; no toolkit here.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace sh::platform::linux_desktop {

// The colours of the outlined picture: a light glyph inside a dark outline reads on any panel.
inline constexpr unsigned char kTrayGlyphGrey = 0xF2;
inline constexpr unsigned char kTrayOutlineGrey = 0x1A;
// How far the outline reaches beyond the glyph, in pixels of the 44-pixel template. Hosts draw that at about
// half its size, where this still leaves an outline more than a pixel wide.
inline constexpr double kTrayOutlineWidth = 2.5;
inline constexpr unsigned kTrayTemplateSize = 44;

// The glyph in light grey over a dark outline that follows its edge, the template's smoothing kept; the
// template drawn at another size gets an outline in proportion. An image whose pixel count does not match its
// size comes back unchanged.
RgbaImage outlined_tray_image(const RgbaImage& template_image);

// The glyph in black with the template's alpha, for hosts that colour symbolic icons themselves.
RgbaImage symbolic_tray_image(const RgbaImage& template_image);

// The file name suffix under which GTK's icon themes take a PNG for a symbolic icon and recolour it: an icon
// named "<name>-symbolic" is the file "<name>-symbolic.symbolic.png".
inline constexpr std::string_view kSymbolicSuffix = "-symbolic";
inline constexpr std::string_view kSymbolicPngExtension = ".symbolic.png";

}  // namespace sh::platform::linux_desktop
