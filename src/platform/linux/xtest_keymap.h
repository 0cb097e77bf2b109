// The keycodes of the paste chord, read from the keyboard map that the keys are interpreted with. Internal to
// platform/linux.
//
// XTest sends keycodes, not symbols: the X server reads them with the map of the master keyboard's XTEST
// device, and the receiving application is handed that map along with the keys. On plain X11 that device
// follows the session's layout, so the core map tells the same. Under Xwayland the core map is the Wayland
// keyboard's (Dvorak puts V on key 60) while the XTEST device keeps a US map (key 60 is the period there):
// only the XTEST device's own map says which key is V.
#pragma once

// Xlib defines macros (Status, True, None) that clash with ordinary names: include this header last.
#include <X11/Xlib.h>

#include <optional>

namespace sh::platform::linux_desktop {

struct PasteChordKeys {
  KeyCode control;
  KeyCode v;
};

// Control_L (or Control_R) and v as keys without Shift, preferring the keyboard group in effect, in the map
// of the XTEST device that XTestFakeKeyEvent on this connection sends through. Where that device or its map
// cannot be read (no XInput 2 or XKB), the core map's keys. None when the map read has no such keys: any
// other key would type something else into the user's document.
std::optional<PasteChordKeys> paste_chord_keys(Display* display);

}  // namespace sh::platform::linux_desktop
