// The status-bar menu shown by the program itself, for hosts that leave a click to the item (they call
// Activate or ContextMenu with the point clicked) instead of showing the exported menu. It is drawn from the
// same exported nodes, with their states, check marks and submenus, and a chosen entry goes the same way as a
// click through a host. It behaves as a menu: Escape, a click elsewhere, the keyboard focus leaving the
// window that held it (in a Wayland session also for a Wayland surface, which X11 grabs never see: there a
// window of the program's holds the focus while the menu is open) or the host opening its own menu close it.
// A submenu is built when it opens, so a large library costs nothing until a folder is opened. X11 only: a
// Wayland client has no screen point to show it at. Internal to platform/linux. Main thread only.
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
  // closes it instead (a click on the icon again), so there is never more than one. The nodes are kept while
  // the menu is open; a later change of the menu shows at the next opening.
  void show(MenuNodePtr root, int x, int y);
  // Takes the menu down if it is open: the host has opened the exported menu in its place.
  void close();

 private:
  bool is_open() const;
  static void on_activate(GtkMenuItem* item, gpointer self);
  static gboolean on_focus_back(gpointer self);
  static void on_hide(GtkWidget* menu, gpointer self);
  static gboolean on_holder_wait_over(gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void destroy_menu();

  // Filling a menu: a screenful of entries at once, the rest in short idle chunks, in the model's order, so
  // that no menu holds the main loop however many entries it has. A fill pauses while its menu is closed and
  // ends with the menu.
  struct Fill;
  static void on_folder_select(GtkMenuItem* folder, gpointer unused);
  static void on_folder_deselect(GtkMenuItem* folder, gpointer unused);
  static void on_filled_menu_show(GtkWidget* menu, gpointer unused);
  static void on_filled_menu_hide(GtkWidget* menu, gpointer unused);
  static void on_filled_menu_destroy(GtkWidget* menu, gpointer unused);
  static gboolean on_fill_idle(gpointer fill);
  // Gives `menu` the entries below `node`, to be added from the first call of fill.
  void prepare_fill(GtkWidget* menu, MenuNodePtr node);
  static void fill(GtkWidget* menu);
  static void pause_fill(GtkWidget* menu);
  void add_entry(GtkMenuShell* shell, const MenuNodePtr& child);
  // While the menu is open: where the keyboard focus is, as the X server and the window manager tell it.
  void watch_focus();
  void stop_watching_focus();
  bool focus_moved();
  void close_if_focus_moved();
  // In a Wayland session: a window of the program's own takes the keyboard focus while the menu is open, so
  // that the focus leaving it tells of a click or the keyboard going elsewhere, and gives it back afterwards.
  void hold_focus(int x, int y);
  void release_focus();
  // Hands a chosen entry on once the focus has gone back where it was before the menu opened, so that an
  // insertion finds the window the user was typing in.
  void deliver(std::int32_t id);

  std::function<void(std::int32_t)> choose_;
  GtkWidget* menu_ = nullptr;  // made at every show, kept until the next
  bool watching_ = false;
  long root_events_ = 0;              // what GDK had selected on the root window, given back afterwards
  unsigned long focus_at_open_ = 0;   // the X input focus when the menu opened
  unsigned long active_at_open_ = 0;  // _NET_ACTIVE_WINDOW then, where the window manager keeps it
  GtkWidget* holder_ = nullptr;       // the window holding the focus, while the menu is open
  unsigned long holder_xid_ = 0;
  bool held_ = false;                // the holder has had the focus since the menu opened
  gint64 holder_shown_at_ = 0;       // monotonic time the holder asked for the focus
  guint holder_wait_source_ = 0;     // judges the focus once the compositor has had its time
  unsigned long active_before_ = 0;  // _NET_ACTIVE_WINDOW before the holder took the focus
  bool returning_focus_ = false;     // the holder had the focus and has gone: the focus is on its way back
  std::int32_t pending_choice_ = 0;
  gint64 give_up_at_ = 0;  // monotonic time after which a chosen entry is handed on regardless
  guint focus_back_source_ = 0;
};

}  // namespace sh::platform::linux_desktop
