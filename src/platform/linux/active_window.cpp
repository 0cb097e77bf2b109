#include "platform/linux/active_window.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

namespace sh::platform::linux_desktop {

namespace {

// A 32-bit property of the root window as a list of its items; empty when it is missing or of another type.
std::vector<unsigned long> root_property(Display* display, Atom property, Atom type) {
  std::vector<unsigned long> items;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, type,
                                  &actual_type, &actual_format, &count, &remaining, &data);
  // Format-32 items arrive as longs, whatever the width of a long.
  if (status == Success && actual_type == type && actual_format == 32 && data != nullptr) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

}  // namespace

std::optional<Window> net_active_window(Display* display) {
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  std::vector<unsigned long> supported =
      root_property(display, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
  if (std::find(supported.begin(), supported.end(), active) == supported.end()) return std::nullopt;
  std::vector<unsigned long> named = root_property(display, active, XA_WINDOW);
  if (named.size() != 1) return std::nullopt;
  return static_cast<Window>(named.front());
}

}  // namespace sh::platform::linux_desktop
