// The status-bar menu shown by the program itself, for hosts that leave a click to the item (they call
// Activate or ContextMenu with the point clicked) instead of showing the exported menu. It is drawn from the
// same exported nodes, with their states, check marks and submenus, and a chosen entry goes the same way as a
// click through a host. It behaves as a menu: Escape, a click elsewhere, the keyboard focus leaving the
// window that held it (in a Wayland session also for a Wayland surface, which X11 grabs never see: there a
// window of the program's holds the focus while the menu is open) or the host opening its own menu close it.
// No menu holds more rows than its screen shows: a longer one moves its entries through them, so a folder of
// any size opens at once. X11 only: a Wayland client has no screen point to show it at. Internal to
// platform/linux. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/linux/dbus_menu.h"

namespace sh::platform::linux_desktop {

class TrayPopup {
 public:
  // `choose` gets the node of the entry chosen, once the popup has closed: the entry as it was shown, also
  // when the menu has changed since. It may replace the menu.
  explicit TrayPopup(std::function<void(const MenuNode& chosen)> choose);
  ~TrayPopup();
  TrayPopup(const TrayPopup&) = delete;
  TrayPopup& operator=(const TrayPopup&) = delete;

  // Shows the entries below `root` with their top left corner at the screen point (x, y), in the screen's
  // pixels; near an edge of the screen the menu turns or moves to stay on it. While it is open, another call
  // closes it instead (a click on the icon again), so there is never more than one. The nodes are kept while
  // the menu is open; a later change of the menu shows at the next opening.
  void show(MenuNodePtr root, int x, int y);
  // Sets up the menu of `root` ahead, widths measured, so that the next click shows it at once; the menus
  // are kept for as long as `root` is the one shown. While the menu is open it stays as it opened.
  void prepare(MenuNodePtr root);
  // Takes the menu down if it is open: the host has opened the exported menu in its place.
  void close();

 private:
  bool is_open() const;
  static void on_activate(GtkMenuItem* item, gpointer self);
  static gboolean on_focus_back(gpointer self);
  static void on_hide(GtkWidget* menu, gpointer self);
  static gboolean on_holder_wait_over(gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void pop_up();

  // Rows: a menu shows the entries below its node in at most rows_ rows, a window onto them that the
  // keyboard and the wheel move; each row shows the entry at its place in the window.
  struct Pane;
  static Pane* pane_of(GtkWidget* menu);
  // The menu a click shows, made the first time.
  GtkWidget* menu();
  GtkWidget* new_menu();
  // Shows the entries below `node` in `menu` from the first one, as a menu opens; what its rows show already
  // they keep.
  void bind(GtkWidget* menu, MenuNodePtr node);
  // Lets the submenu of `row`, and those below it, forget their entries until they open again: their nodes
  // would keep the whole menu they came from alive, library and all.
  static void unbind_submenu(GtkWidget* row);
  // The row `index` shows `entry`: made anew where it was of another kind.
  void set_row(Pane* pane, size_t index, const MenuNodePtr& entry);
  GtkWidget* new_row(MenuItem::Kind kind);
  // Moves the window so that it starts at entry `first`, as far as the entries go.
  static void scroll_to(Pane* pane, size_t first);
  // Selects entry `index`, moving the window no further than brings it into view.
  static void select_entry(Pane* pane, size_t index);
  static void on_move_current(GtkMenuShell* menu, GtkMenuDirectionType direction, gpointer pane);
  static void on_move_scroll(GtkMenu* menu, GtkScrollType scroll, gpointer pane);
  static gboolean on_scroll(GtkWidget* menu, GdkEventScroll* event, gpointer pane);
  static void on_folder_select(GtkMenuItem* folder, gpointer self);
  static void on_folder_shown(GtkWidget* submenu, gpointer self);
  void open_folder(GtkWidget* folder);
  // How many rows fit on `monitor`, from the theme's row height.
  void fit_rows(GdkMonitor* monitor);
  // A menu with more entries than rows is as wide as its widest entry, measured in short idle chunks.
  GtkWidget* ruler();
  void measure(Pane* pane, gint64 until);
  static gboolean on_measure_idle(gpointer pane);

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
  void deliver(MenuNodePtr node);
  // Hands on the entry that waits for the focus, whether it has gone back or not.
  void choose_pending();

  std::function<void(const MenuNode&)> choose_;
  GtkWidget* menu_ = nullptr;   // the menu a click shows
  GtkWidget* ruler_ = nullptr;  // never shown: a row of each kind, to measure texts as rows
  size_t rows_ = 0;             // the most rows a menu has
  GdkRectangle point_{};        // where it opens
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
  MenuNodePtr pending_choice_;
  gint64 give_up_at_ = 0;  // monotonic time after which a chosen entry is handed on regardless
  guint focus_back_source_ = 0;
};

}  // namespace sh::platform::linux_desktop
