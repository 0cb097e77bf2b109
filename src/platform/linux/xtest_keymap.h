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
  // V lent to a key without symbols of its own, for a map that has no V (a Cyrillic one, say): the key is
  // to be given back with return_spare_key once the application has read the chord.
  bool v_on_spare_key = false;
};

// Control_L (or Control_R) and v as keys without Shift, preferring the keyboard group in effect, in the map
// of the XTEST device that XTestFakeKeyEvent on this connection sends through. Where that device or its map
// cannot be read (no XInput 2 or XKB), the core map's keys. None when the map read has no such keys: any
// other key would type something else into the user's document.
//
// A map with Control but no V gets V for the chord on a spare key: one without any symbol and no modifier,
// bound to v (V with Shift) in every group through the core map, which the server hands on to every keyboard
// device and announces to every client (MappingNotify). Applications then read the key as v, as they read the
// user's own V on a map that has one; a key that gives a Cyrillic letter is no shortcut to them.
std::optional<PasteChordKeys> paste_chord_keys(Display* display);

// Gives a key lent to V its empty map back. To be called even when sending the chord failed.
void return_spare_key(Display* display, KeyCode key);

}  // namespace sh::platform::linux_desktop
