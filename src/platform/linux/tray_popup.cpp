#include "platform/linux/tray_popup.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/linux/facilities.h"

// Last: Xlib defines macros (Status, True, None) that clash with ordinary names.
#include <gdk/gdkx.h>

#include "platform/linux/active_window.h"

namespace sh::platform::linux_desktop {

namespace {

// On an entry that can be chosen: the node it shows.
constexpr const char* kNode = "schnipselhort-node";
// On every menu of the popup: the node it shows and how far its entries have come (see Fill).
constexpr const char* kFill = "schnipselhort-fill";
// Entries a folder's submenu gets at once: more than a screen holds, also a tall one at the theme's smallest
// entries. A menu of no more opens at once.
constexpr size_t kFirstEntries = 150;
// The most an idle chunk of a fill works for: the main loop answers the bus and draws between chunks.
constexpr gint64 kChunkMicroseconds = 15000;

// The window that _NET_ACTIVE_WINDOW names, or None, also where the window manager keeps no such property.
Window active_window(GdkWindow* root) {
  return net_active_window(GDK_WINDOW_XDISPLAY(root)).value_or(None);
}

// How long the compositor gets at most to move the focus where the program asked: to the holder when the
// menu opens, back where it was when the menu closes.
constexpr gint64 kFocusMoveWait = 500 * G_TIME_SPAN_MILLISECOND;

// The scale factors a host may draw with apart from the screen's: beyond the rounding of a point at 1, up to
// the largest a desktop offers.
constexpr double kLeastHostScale = 1.1;
constexpr double kGreatestHostScale = 4.0;

Window input_focus(GdkWindow* root) {
  int revert = 0;
  Window focus = None;
  XGetInputFocus(GDK_WINDOW_XDISPLAY(root), &focus, &revert);
  return focus;
}

// Whether a host's point (x, y) is the pointer's position (px, py) in the host's own logical coordinates: a
// host that scales its drawing by a factor of its own (a Qt panel's scale factor) reports the click as the
// pointer's position divided by that factor. The pointer's larger coordinate gives the factor; the other has
// to agree, within the rounding of the host's coordinates.
bool is_scaled_down(int x, int y, int px, int py) {
  const int point = px >= py ? x : y, pointer = std::max(px, py);
  if (point <= 0) return false;
  const double factor = static_cast<double>(pointer) / point;
  if (factor < kLeastHostScale || factor > kGreatestHostScale) return false;
  const double slack = std::ceil(factor) + 1;
  return std::abs(x * factor - px) <= slack && std::abs(y * factor - py) <= slack;
}

// Where the menu opens, in GDK's units, for the point (x, y) that a host reports in the screen's pixels. Most
// hosts report the point clicked or a corner of the icon; one that scales its own drawing reports the click
// in its logical coordinates, which would put the menu far from the icon, and there the pointer's position
// serves, the click having just put it on the icon. In a Wayland session the X pointer stays where it last
// left an X window, so there the host's point is all there is.
GdkRectangle menu_point(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  const int scale = gdk_window_get_scale_factor(root);
  if (!on_xwayland()) {
    Window root_back, child;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(GDK_WINDOW_XDISPLAY(root), GDK_WINDOW_XID(root), &root_back, &child, &px, &py, &wx, &wy,
                      &mask) &&
        is_scaled_down(x, y, px, py)) {
      x = px;
      y = py;
    }
  }
  return {x / scale, y / scale, 1, 1};
}

}  // namespace

struct TrayPopup::Fill {
  TrayPopup* popup = nullptr;
  GtkWidget* menu = nullptr;           // owns this fill
  MenuNodePtr node;                    // keeps the nodes of the entries alive as long as the menu
  size_t next = 0;                     // the next child of `node` to add
  std::vector<GtkWidget*> unmeasured;  // entries added unseen, to be measured once all are in
  guint source = 0;            // the idle chunk to come; while there is one, it holds a reference to `menu`
  std::function<void()> done;  // called when the last entry is in
  GtkWidget* whole = nullptr;  // on a folder's first screenful: the whole submenu being filled unseen
};

TrayPopup::TrayPopup(std::function<void(const MenuNode&)> choose) : choose_(std::move(choose)) {}

TrayPopup::~TrayPopup() {
  closing_ = true;
  if (focus_back_source_ != 0) g_source_remove(focus_back_source_);
  if (take_down_source_ != 0) g_source_remove(take_down_source_);
  stop_watching_focus();
  destroy_menu();
  if (next_ != nullptr) {
    gtk_widget_destroy(next_);
    g_object_unref(next_);
  }
  for (GtkWidget* menu : doomed_) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  release_focus();
}

void TrayPopup::destroy_menu() {
  if (menu_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(menu_, this);
  take_down(menu_);
  g_object_unref(menu_);
  menu_ = nullptr;
  top_node_ = nullptr;
}

bool TrayPopup::is_open() const {
  return menu_ != nullptr && gtk_widget_get_visible(menu_);
}

void TrayPopup::close() {
  if (is_open()) gtk_menu_popdown(GTK_MENU(menu_));
}

void TrayPopup::on_activate(GtkMenuItem* item, gpointer data) {
  // GTK has taken the menu down and released its grab before it activates the entry, so the entry acts as
  // one chosen in a host's menu does, with that menu gone.
  auto* node = static_cast<const MenuNode*>(g_object_get_data(G_OBJECT(item), kNode));
  // Held on to: the menu, which keeps the node alive, may be replaced before the choice is handed on.
  GtkWidget* menu = gtk_widget_get_parent(GTK_WIDGET(item));
  Fill* fill = menu != nullptr ? fill_of(menu) : nullptr;
  if (node == nullptr || fill == nullptr) return;
  static_cast<TrayPopup*>(data)->deliver(MenuNodePtr(fill->node, node));
}

void TrayPopup::deliver(MenuNodePtr node) {
  if (!returning_focus_) return choose_(*node);
  pending_choice_ = std::move(node);
  give_up_at_ = g_get_monotonic_time() + kFocusMoveWait;
  if (focus_back_source_ == 0) focus_back_source_ = g_timeout_add(10, on_focus_back, this);
}

gboolean TrayPopup::on_focus_back(gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  GdkWindow* root = gdk_get_default_root_window();
  const Window active = active_window(root);
  // Back where it was: on the window active before (a Wayland window shows as none), and no longer on the
  // holder, which the X server may still name for a moment after it has gone.
  const bool back = active == self->active_before_ && input_focus(root) != self->holder_xid_;
  if (!back && g_get_monotonic_time() < self->give_up_at_) return G_SOURCE_CONTINUE;
  self->focus_back_source_ = 0;
  self->choose_pending();
  return G_SOURCE_REMOVE;
}

void TrayPopup::choose_pending() {
  returning_focus_ = false;
  choose_(*std::exchange(pending_choice_, nullptr));
}

// ---------------------------------------------------------------------------------------------------------------
// Filling a menu.
//
// GTK spends some quarter of a millisecond on each entry (making it, setting up its style, measuring it), and
// a menu on the screen lays out and draws all its entries at every frame, while its accessibility lists them
// all again for each one added: entries added to a shown menu of thousands cost more with each one, and a
// folder of ten thousand filled that way held the program for minutes. So entries are added only to menus
// that are not shown, in idle chunks of at most 15 ms, below GTK's drawing and the bus in priority, in the
// model's order, and measured once all are in:
// - the menu the click opens is built ahead, whenever the menu changes, and kept while it stays the same; a
//   click before it is whole opens it once it is;
// - a folder gets a screenful of entries at once when it is first selected, to show at once, and, when it
//   has more, a whole submenu is filled unseen beside it and takes its place as soon as it is whole, also
//   while it is shown: the entry selected there is selected in the whole one. Kept with its menu, it opens
//   at once the next time.
// Menus that are replaced are taken down in chunks too, from their last entry, a folder's submenu before
// its entry. A fill lives on its menu and ends with it: a destroyed menu is never touched again.

TrayPopup::Fill* TrayPopup::fill_of(GtkWidget* menu) {
  return static_cast<Fill*>(g_object_get_data(G_OBJECT(menu), kFill));
}

GtkWidget* TrayPopup::new_menu(MenuNodePtr node) {
  GtkWidget* menu = gtk_menu_new();
  auto* fill = new Fill;
  fill->popup = this;
  fill->menu = menu;
  fill->node = std::move(node);
  g_object_set_data_full(G_OBJECT(menu), kFill, fill, [](gpointer fill) { delete static_cast<Fill*>(fill); });
  // Without data of this popup: the popup's own handlers are taken off before it destroys its menu, and the
  // fill has to learn of that.
  g_signal_connect(menu, "destroy", G_CALLBACK(on_filled_menu_destroy), nullptr);
  return menu;
}

bool TrayPopup::is_whole(GtkWidget* menu) {
  const Fill* fill = fill_of(menu);
  return fill == nullptr || fill->next == fill->node->children.size();
}

void TrayPopup::add_entries(Fill* fill, size_t end) {
  const auto& children = fill->node->children;
  for (end = std::min(end, children.size()); fill->next < end; ++fill->next)
    fill->popup->add_entry(GTK_MENU_SHELL(fill->menu), children[fill->next]);
}

void TrayPopup::fill_unseen(GtkWidget* menu, std::function<void()> done) {
  Fill* fill = fill_of(menu);
  fill->done = std::move(done);
  if (fill->source != 0) return;
  g_object_ref(menu);
  fill->source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_fill_idle, fill, nullptr);
}

gboolean TrayPopup::on_fill_idle(gpointer data) {
  auto* fill = static_cast<Fill*>(data);
  const auto& children = fill->node->children;
  const gint64 until = g_get_monotonic_time() + kChunkMicroseconds;
  while (fill->next < children.size() && g_get_monotonic_time() < until)
    fill->unmeasured.push_back(fill->popup->add_entry(GTK_MENU_SHELL(fill->menu), children[fill->next++]));
  // Then each entry is measured, while the menu is still not shown: GTK keeps the sizes, and the menu, when
  // it opens, finds its width and height without laying out thousands of texts at once. Not while entries
  // still come: each one added has GTK work out the style of those before it again for a measurement.
  while (fill->next == children.size() && !fill->unmeasured.empty() && g_get_monotonic_time() < until) {
    int size = 0;
    gtk_widget_get_preferred_width(fill->unmeasured.back(), &size, nullptr);
    gtk_widget_get_preferred_height(fill->unmeasured.back(), &size, nullptr);
    fill->unmeasured.pop_back();
  }
  if (fill->next < children.size() || !fill->unmeasured.empty()) return G_SOURCE_CONTINUE;
  GtkWidget* menu = fill->menu;
  fill->source = 0;  // this chunk's source ends by returning
  std::function<void()> done = std::move(fill->done);
  if (done) done();
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

void TrayPopup::stop_fill(GtkWidget* menu) {
  Fill* fill = fill_of(menu);
  if (fill == nullptr) return;
  if (fill->source != 0) {
    g_source_remove(fill->source);
    fill->source = 0;
    g_object_unref(menu);
  }
  if (fill->whole != nullptr) fill->popup->take_down(std::exchange(fill->whole, nullptr));
  fill->done = nullptr;
  fill->unmeasured.clear();
}

void TrayPopup::on_filled_menu_destroy(GtkWidget* menu, gpointer) {
  stop_fill(menu);
}

void TrayPopup::on_folder_select(GtkMenuItem* folder, gpointer) {
  // The pointer has come to rest on the folder, or the keyboard has moved to it: its submenu opens after
  // GTK's short delay or at the next key, and gets its first entries now, before GTK sets it up to be shown.
  if (GtkWidget* submenu = gtk_menu_item_get_submenu(folder)) open_folder(GTK_WIDGET(folder), submenu);
}

void TrayPopup::on_folder_shown(GtkWidget* submenu, gpointer) {
  // Where GTK opens a submenu without a delay, it is shown before its folder's selection is told.
  if (GtkWidget* folder = gtk_menu_get_attach_widget(GTK_MENU(submenu))) open_folder(folder, submenu);
}

void TrayPopup::open_folder(GtkWidget* folder, GtkWidget* submenu) {
  Fill* fill = fill_of(submenu);
  if (fill == nullptr || fill->whole != nullptr || is_whole(submenu)) return;
  add_entries(fill, kFirstEntries);
  if (is_whole(submenu)) return;
  TrayPopup* self = fill->popup;
  GtkWidget* whole = self->new_menu(fill->node);
  fill->whole = whole;
  self->fill_unseen(whole, [self, folder, submenu, whole] { self->swap_in(folder, submenu, whole); });
}

void TrayPopup::swap_in(GtkWidget* folder, GtkWidget* part, GtkWidget* whole) {
  fill_of(part)->whole = nullptr;  // no longer the part's to take down
  GtkWidget* parent = gtk_widget_get_parent(folder);
  const bool shown = gtk_widget_get_mapped(part);
  gint selected = -1;
  if (shown) {
    if (GtkWidget* entry = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(part))) {
      GList* entries = gtk_container_get_children(GTK_CONTAINER(part));
      selected = g_list_index(entries, entry);
      g_list_free(entries);
    }
    gtk_menu_popdown(GTK_MENU(part));
  }
  g_signal_connect(whole, "show", G_CALLBACK(on_folder_shown), nullptr);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(folder), whole);
  gtk_widget_destroy(part);  // a screenful
  if (!shown || !GTK_IS_MENU_SHELL(parent) ||
      gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(parent)) != folder)
    return;
  // Shown again where it was, as the keyboard or the pointer left it.
  if (selected < 0) {
    gtk_menu_shell_deselect(GTK_MENU_SHELL(parent));
    gtk_menu_shell_select_item(GTK_MENU_SHELL(parent), folder);
    return;
  }
  g_signal_emit_by_name(parent, "move-current", GTK_MENU_DIR_CHILD);
  GList* entries = gtk_container_get_children(GTK_CONTAINER(whole));
  if (auto* entry = static_cast<GtkWidget*>(g_list_nth_data(entries, static_cast<guint>(selected))))
    gtk_menu_shell_select_item(GTK_MENU_SHELL(whole), entry);
  g_list_free(entries);
}

void TrayPopup::take_down(GtkWidget* menu) {
  if (menu == nullptr) return;
  stop_fill(menu);
  if (closing_) {
    gtk_widget_destroy(menu);
    return;
  }
  g_object_ref(menu);
  doomed_.push_back(menu);
  if (take_down_source_ == 0)
    take_down_source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_take_down_idle, this, nullptr);
}

gboolean TrayPopup::on_take_down_idle(gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  const gint64 until = g_get_monotonic_time() + kChunkMicroseconds;
  while (!self->doomed_.empty() && g_get_monotonic_time() < until) {
    GtkWidget* menu = self->doomed_.back();
    GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
    GList* entry = g_list_last(entries);
    // From the last entry: GTK takes an entry out of its menu's style tree at a cost that grows with the
    // entries after it.
    for (; entry != nullptr && g_get_monotonic_time() < until; entry = entry->prev) {
      auto* item = static_cast<GtkWidget*>(entry->data);
      if (GTK_IS_MENU_ITEM(item)) {
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
          // Taken down on its own, in chunks as well; it stays alive through the reference taken here.
          g_object_ref(submenu);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), nullptr);
          self->doomed_.push_back(submenu);
          break;  // this entry goes once its submenu has
        }
      }
      gtk_widget_destroy(item);
    }
    const bool empty = entries == nullptr;
    g_list_free(entries);
    if (empty) {
      self->doomed_.pop_back();  // first: a submenu's destruction may take down the whole one beside it
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
  if (!self->doomed_.empty()) return G_SOURCE_CONTINUE;
  self->take_down_source_ = 0;
  return G_SOURCE_REMOVE;
}

GtkWidget* TrayPopup::add_entry(GtkMenuShell* shell, const MenuNodePtr& child) {
  GtkWidget* item = nullptr;
  switch (child->kind) {
    case MenuItem::Kind::separator:
      item = gtk_separator_menu_item_new();
      break;
    case MenuItem::Kind::check:
      // Labels without mnemonics: an underscore in a name is shown as it stands.
      item = gtk_check_menu_item_new_with_label(child->label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), child->checked);
      break;
    case MenuItem::Kind::submenu: {
      item = gtk_menu_item_new_with_label(child->label.c_str());
      GtkWidget* submenu = new_menu(child);
      g_signal_connect(submenu, "show", G_CALLBACK(on_folder_shown), nullptr);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      if (child->children.size() > kFirstEntries) {
        // GTK's accessibility tells each entry of a folder's submenu when the folder is selected or left,
        // and finds each one by walking the submenu's list of entries: a folder of ten thousand held the
        // program for seconds at every move onto or off it, opening it and choosing from it included. For
        // big folders only, the folder's own state goes without those notices.
        gtk_widget_get_accessible(item);
        for (const char* signal : {"select", "deselect"})
          g_signal_handlers_disconnect_matched(
              item, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
              g_signal_lookup(signal, GTK_TYPE_MENU_ITEM), 0, nullptr, nullptr, nullptr);
      }
      g_signal_connect(item, "select", G_CALLBACK(on_folder_select), nullptr);
      break;
    }
    case MenuItem::Kind::item:
      item = gtk_menu_item_new_with_label(child->label.c_str());
      break;
  }
  gtk_widget_set_sensitive(item, child->enabled);
  if (child->kind == MenuItem::Kind::item || child->kind == MenuItem::Kind::check) {
    // The node itself, which its menu keeps alive: a choice takes the action of the entry shown, whatever
    // the menu has become meanwhile.
    g_object_set_data(G_OBJECT(item), kNode, const_cast<MenuNode*>(child.get()));
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
  }
  gtk_widget_show(item);
  // Appended, in order: GTK files the entries' style nodes in the order they come, whatever their place, and
  // works out an entry's style after its previous sibling's, one call inside the other.
  gtk_menu_shell_append(shell, item);
  // GTK makes an entry's style context when it first measures the entry, and each one it makes sends the
  // menu's style round all its entries again. Made as the entry comes, each costs one round, and no more
  // than one chunk of entries waits for its style at any time, so GTK's lookup through the previous siblings
  // stays shallow.
  gtk_widget_get_style_context(item);
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item))) gtk_widget_get_style_context(label);
  return item;
}

void TrayPopup::prepare(MenuNodePtr root) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  if (root == nullptr || root == top_node_) return;
  if (next_ != nullptr && fill_of(next_)->node == root) return;
  // The menu on the screen stays as it opened; the new one is built for the next click meanwhile.
  if (is_open() || opening_) {
    take_down(std::exchange(next_, nullptr));
    next_ = new_menu(std::move(root));
    g_object_ref_sink(next_);
    fill_unseen(next_, {});
    return;
  }
  use_menu(new_menu(std::move(root)));
}

void TrayPopup::use_menu(GtkWidget* menu) {
  destroy_menu();
  menu_ = menu;
  g_object_ref_sink(menu_);
  top_node_ = fill_of(menu_)->node;
  g_signal_connect(menu_, "hide", G_CALLBACK(on_hide), this);
  fill_unseen(menu_, [this] {
    if (!opening_) return;
    opening_ = false;
    pop_up();
  });
}

void TrayPopup::show(MenuNodePtr root, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || root == nullptr) return;
  // A click on the icon while its menu is open (or about to open) closes it, as a click anywhere outside the
  // menu does.
  if (is_open() || opening_) {
    opening_ = false;
    if (is_open()) gtk_menu_popdown(GTK_MENU(menu_));
    return;
  }
  // An entry chosen a moment ago still waits for the focus: it goes first.
  if (focus_back_source_ != 0) {
    g_source_remove(std::exchange(focus_back_source_, 0));
    choose_pending();
  }
  // The menu built ahead for the latest change; otherwise the one kept from the last click while the menu
  // is the same.
  if (next_ != nullptr && fill_of(next_)->node == root) {
    GtkWidget* next = std::exchange(next_, nullptr);
    use_menu(next);
    g_object_unref(next);
  } else if (root != top_node_) {
    take_down(std::exchange(next_, nullptr));
    use_menu(new_menu(std::move(root)));
  }
  // The point is the host's, in the screen's device pixels; GDK counts in its own, scaled ones.
  point_ = menu_point(x, y);
  // A menu still being built opens once it is whole; a small one is made whole at once.
  Fill* fill = fill_of(menu_);
  if (fill->node->children.size() <= kFirstEntries) add_entries(fill, kFirstEntries);
  if (!is_whole(menu_)) {
    opening_ = true;
    return;
  }
  pop_up();
}

void TrayPopup::pop_up() {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* screen = gdk_get_default_root_window();
  if (on_xwayland()) hold_focus(point_.x, point_.y);
  // The menu grabs pointer and keyboard for Escape and for a click elsewhere; the grab goes through the seat
  // of the event that opened the menu, and here no event of this program did.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(screen));
  trigger->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_menu_popup_at_rect(GTK_MENU(menu_), screen, &point_, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  if (is_open()) watch_focus();
}

// ---------------------------------------------------------------------------------------------------------------
// The keyboard focus while the menu is open.
//
// The menu's grab sees every click and key that the X server handles. In a Wayland session the X server is
// one client among others: a click on a Wayland window or the desktop, or the keyboard going there, never
// reaches it, and the grab holds on. What the program does see is the window manager's side of it: the X
// input focus leaves the window it was on, and _NET_ACTIVE_WINDOW on the root window names another window or
// none. Either, while the menu is open, means the user has gone elsewhere. On a desktop without Wayland the
// grab keeps both still, unless another program takes the focus, which takes the menu down just as well.

void TrayPopup::watch_focus() {
  GdkWindow* root = gdk_get_default_root_window();
  focus_at_open_ = input_focus(root);
  active_at_open_ = active_window(root);
  focus_moved();  // the holder may have the focus already
  if (watching_) return;
  // The root window tells of a changed property, and of the focus going to no window or to the pointer's.
  XWindowAttributes attributes;
  XGetWindowAttributes(GDK_WINDOW_XDISPLAY(root), GDK_WINDOW_XID(root), &attributes);
  root_events_ = attributes.your_event_mask;
  XSelectInput(GDK_WINDOW_XDISPLAY(root), GDK_WINDOW_XID(root),
               root_events_ | PropertyChangeMask | FocusChangeMask);
  gdk_window_add_filter(root, on_root_event, this);
  watching_ = true;
}

void TrayPopup::stop_watching_focus() {
  if (holder_wait_source_ != 0) g_source_remove(holder_wait_source_);
  holder_wait_source_ = 0;
  if (!watching_) return;
  watching_ = false;
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_remove_filter(root, on_root_event, this);
  XSelectInput(GDK_WINDOW_XDISPLAY(root), GDK_WINDOW_XID(root), root_events_);
}

bool TrayPopup::focus_moved() {
  GdkWindow* root = gdk_get_default_root_window();
  const Window focus = input_focus(root), active = active_window(root);
  if (holder_xid_ != 0 && (focus == holder_xid_ || active == holder_xid_)) {
    // The holder has the focus now: from here on, the focus leaving it is what counts.
    held_ = true;
    focus_at_open_ = focus;
    active_at_open_ = active;
    return false;
  }
  const bool moved = focus != focus_at_open_ || active != active_at_open_;
  if (moved && holder_xid_ != 0 && !held_) {
    // On its way to the holder the focus may pass through other states: a compositor takes it from the window
    // that had it, leaving none active, before it gives it to the holder. What stands once the compositor has
    // had its time counts.
    const gint64 left = holder_shown_at_ + kFocusMoveWait - g_get_monotonic_time();
    if (left > 0) {
      if (holder_wait_source_ == 0)
        holder_wait_source_ =
            g_timeout_add(static_cast<guint>(left / G_TIME_SPAN_MILLISECOND) + 1, on_holder_wait_over, this);
      return false;
    }
  }
  return moved;
}

void TrayPopup::close_if_focus_moved() {
  if (is_open() && focus_moved()) gtk_menu_popdown(GTK_MENU(menu_));
}

gboolean TrayPopup::on_holder_wait_over(gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  self->holder_wait_source_ = 0;
  self->close_if_focus_moved();
  return G_SOURCE_REMOVE;
}

GdkFilterReturn TrayPopup::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  const XEvent* event = static_cast<XEvent*>(xevent);
  bool relevant = false;
  if (event->type == PropertyNotify)
    relevant = event->xproperty.atom == gdk_x11_get_xatom_by_name("_NET_ACTIVE_WINDOW");
  else if (event->type == FocusIn || event->type == FocusOut)
    relevant = event->xfocus.mode != NotifyGrab && event->xfocus.mode != NotifyUngrab;
  if (relevant) self->close_if_focus_moved();
  return GDK_FILTER_CONTINUE;
}

void TrayPopup::on_hide(GtkWidget*, gpointer data) {
  auto* self = static_cast<TrayPopup*>(data);
  self->stop_watching_focus();
  self->release_focus();
}

// ---------------------------------------------------------------------------------------------------------------
// The focus holder.
//
// In a Wayland session the compositor hands the keyboard to the program only for a window of its own that it
// has made active; the menu, a window no compositor manages, never is. Without that, a click on a Wayland
// window or the desktop leaves the X server, and so the menu, as they were. While the menu is open, a window
// of the program's, one transparent pixel under the menu that tiling compositors float (a fixed-size dialog
// without decorations), holds the focus: a click elsewhere takes it away, which the X server sees.

void TrayPopup::hold_focus(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  active_before_ = active_window(root);
  held_ = false;
  holder_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(holder_);
  gtk_window_set_title(window, "");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_set_size_request(holder_, 1, 1);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_move(window, x, y);
  if (GdkVisual* clear = gdk_screen_get_rgba_visual(gdk_window_get_screen(root))) {
    gtk_widget_set_visual(holder_, clear);
    gtk_widget_set_app_paintable(holder_, TRUE);
    g_signal_connect(holder_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
  }
  gtk_widget_realize(holder_);
  GdkWindow* own = gtk_widget_get_window(holder_);
  holder_xid_ = GDK_WINDOW_XID(own);
  // The X server's current time goes with the request, so that focus-stealing prevention lets it through.
  const guint32 time = gdk_x11_get_server_time(own);
  gdk_x11_window_set_user_time(own, time);
  gtk_widget_show(holder_);
  gtk_window_present_with_time(window, time);
  holder_shown_at_ = g_get_monotonic_time();
}

void TrayPopup::release_focus() {
  if (holder_ == nullptr) return;
  // The focus goes back as the compositor decides once the holder has gone; a chosen entry waits for it.
  returning_focus_ = held_;
  held_ = false;
  gtk_widget_destroy(holder_);
  holder_ = nullptr;
  holder_xid_ = 0;
}

}  // namespace sh::platform::linux_desktop
