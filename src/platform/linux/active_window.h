// The window manager's word on the active window (EWMH _NET_ACTIVE_WINDOW). Internal to platform/linux.
#pragma once

// Xlib defines macros (Status, True, None) that clash with ordinary names: include this header last.
#include <X11/Xlib.h>

#include <optional>

namespace sh::platform::linux_desktop {

// The window that the window manager names active, None when it names none. Nothing when it does not say:
// only one that lists the property among those it supports is taken at its word, and a missing or malformed
// value tells nothing. On any connection, from the thread that uses it.
std::optional<Window> net_active_window(Display* display);

}  // namespace sh::platform::linux_desktop
