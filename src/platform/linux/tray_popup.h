// The status-bar menu shown by the program itself, for hosts that leave a left click to the item (they call
// Activate with the point clicked) instead of showing the exported menu. It is drawn from the same exported
// nodes, with their states, check marks and submenus, and a chosen entry goes the same way as a click through
// a host. Escape or a click elsewhere closes it. X11 only: a Wayland client has no screen point to show it
// at. Internal to platform/linux. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

#include "platform/linux/dbus_menu.h"

namespace sh::platform::linux_desktop {

class TrayPopup {
 public:
  // `choose` gets the node id of the entry chosen, once the popup has closed. It may replace the menu.
  explicit TrayPopup(std::function<void(std::int32_t node_id)> choose);
  ~TrayPopup();
  TrayPopup(const TrayPopup&) = delete;
  TrayPopup& operator=(const TrayPopup&) = delete;

  // Shows the entries below `root` with their top left corner at the screen point (x, y), in the screen's
  // pixels; near an edge of the screen the menu turns or moves to stay on it. While it is open, another call
  // closes it instead (a click on the icon again), so there is never more than one.
  void show(const MenuNode& root, int x, int y);

 private:
  bool is_open() const;
  static void on_activate(GtkMenuItem* item, gpointer self);
  void fill(GtkMenuShell* shell, const MenuNode& node);

  std::function<void(std::int32_t)> choose_;
  GtkWidget* menu_ = nullptr;  // made at the first show, kept and refilled
};

}  // namespace sh::platform::linux_desktop
