// The status-bar menu shown by the program itself, for hosts that leave a click to the item (they call
// Activate or ContextMenu with the point clicked) instead of showing the exported menu. It is drawn from the
// same exported nodes, with their states, check marks and submenus, and a chosen entry goes the same way as a
// click through a host. It behaves as a menu: Escape, a click elsewhere, the keyboard focus leaving the
// window that held it (in a Wayland session also for a Wayland surface, which X11 grabs never see: there a
// window of the program's holds the focus while the menu is open) or the host opening its own menu close it.
// The menu is built ahead and kept while it is the same; a folder's entries are made when it is first
// selected, so a large library costs little until a folder is opened. X11 only: a
// Wayland client has no screen point to show it at. Internal to platform/linux. Main thread only.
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
  // the menu is open; a later change of the menu shows at the next opening. A menu still being built opens
  // once it is whole.
  void show(MenuNodePtr root, int x, int y);
  // Builds the menu of `root` in the background, so that the next click shows it at once. The menus built
  // are kept for as long as `root` is the one shown.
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
  void destroy_menu();
  // Makes `menu` the one a click shows, and builds it.
  void use_menu(GtkWidget* menu);
  void pop_up();

  // Filling a menu: entries are added only while it is not shown, in short idle chunks, in the model's
  // order, so that no menu holds the main loop however many entries it has. A folder shows a screenful at
  // once while its whole submenu fills unseen, which then takes its place. A fill ends with its menu.
  struct Fill;
  static Fill* fill_of(GtkWidget* menu);
  // A menu for the entries below `node`, none of them added yet.
  GtkWidget* new_menu(MenuNodePtr node);
  static bool is_whole(GtkWidget* menu);
  static void add_entries(Fill* fill, size_t end);
  // Adds the rest of the entries in idle chunks, then calls `done`.
  void fill_unseen(GtkWidget* menu, std::function<void()> done);
  static gboolean on_fill_idle(gpointer fill);
  static void on_filled_menu_destroy(GtkWidget* menu, gpointer unused);
  // Ends the fill of `menu` where it stands.
  static void stop_fill(GtkWidget* menu);
  static void on_folder_select(GtkMenuItem* folder, gpointer unused);
  static void on_folder_shown(GtkWidget* submenu, gpointer unused);
  static void open_folder(GtkWidget* folder, GtkWidget* submenu);
  // The whole submenu takes the place of the screenful shown so far, where it is shown.
  void swap_in(GtkWidget* folder, GtkWidget* part, GtkWidget* whole);
  GtkWidget* add_entry(GtkMenuShell* shell, const MenuNodePtr& child);
  // Destroys a menu in idle chunks: a big one would hold the main loop for seconds.
  void take_down(GtkWidget* menu);
  static gboolean on_take_down_idle(gpointer self);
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
  GtkWidget* menu_ = nullptr;       // the menu a click shows, kept while its node is the menu's root
  MenuNodePtr top_node_;            // what menu_ shows
  GtkWidget* next_ = nullptr;       // built for the next click while menu_ is open
  bool opening_ = false;            // menu_ opens once it is whole
  GdkRectangle point_{};            // where it opens
  std::vector<GtkWidget*> doomed_;  // menus being taken down, the last one first
  guint take_down_source_ = 0;
  bool closing_ = false;  // the popup itself goes: menus are destroyed at once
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
