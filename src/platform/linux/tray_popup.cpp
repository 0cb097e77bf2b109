#include "platform/linux/tray_popup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/linux/facilities.h"

// Last: Xlib defines macros (Status, True, None) that clash with ordinary names.
#include <gdk/gdkx.h>

#include "platform/linux/active_window.h"

namespace sh::platform::linux_desktop {

namespace {

// On each row of the popup: the node it shows.
constexpr const char* kNode = "schnipselhort-node";
// On each menu of the popup: its rows and what they show (see Pane).
constexpr const char* kPane = "schnipselhort-pane";
// How long a menu's texts are measured at once when it gets its entries; the rest are measured in idle chunks
// of at most kChunkMicroseconds, between which the main loop answers the bus and draws.
constexpr gint64 kMeasureAtOnce = 30000;
constexpr gint64 kChunkMicroseconds = 15000;
// Rows the wheel moves the entries by a notch, as GTK's lists move by three lines.
constexpr double kRowsPerNotch = 3;
// A menu has this many rows at least, however small its screen.
constexpr int kFewestRows = 3;

bool selectable(const MenuNode& entry) {
  return entry.enabled && entry.kind != MenuItem::Kind::separator;
}

// The entry that can be selected nearest to `from` (itself included) in the direction `step` (+1 or -1), or
// else in the other.
std::optional<size_t> nearest_selectable(const std::vector<MenuNodePtr>& entries, size_t from, int step) {
  for (int direction : {step, -step}) {
    for (auto i = static_cast<std::ptrdiff_t>(from);
         i >= 0 && i < static_cast<std::ptrdiff_t>(entries.size()); i += direction)
      if (selectable(*entries[static_cast<size_t>(i)])) return static_cast<size_t>(i);
  }
  return std::nullopt;
}

MenuItem::Kind kind_of(GtkWidget* row) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(row)) return MenuItem::Kind::separator;
  if (GTK_IS_CHECK_MENU_ITEM(row)) return MenuItem::Kind::check;
  if (gtk_menu_item_get_submenu(GTK_MENU_ITEM(row)) != nullptr) return MenuItem::Kind::submenu;
  return MenuItem::Kind::item;
}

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

// A menu's entries, shown through its rows.
struct TrayPopup::Pane {
  TrayPopup* popup = nullptr;
  GtkWidget* menu = nullptr;
  MenuNodePtr node;              // whose entries the rows show; keeps the rows' nodes alive with the menu
  std::vector<GtkWidget*> rows;  // in order: as many as entries, up to the popup's rows_
  size_t first = 0;              // the entry the first row shows
  double scrolled = 0;           // a smooth scroll's part of a row, kept for the next event
  // While the widths are measured: the entries measured so far, and the widest text of each kind of row
  // that has one (item, check, submenu), with its width in pixels.
  size_t measured = 0;
  std::array<const MenuNode*, 3> widest{};
  std::array<int, 3> widest_pixels{};
  guint measure_source = 0;

  const std::vector<MenuNodePtr>& entries() const { return node->children; }
  bool scrolls() const { return node != nullptr && entries().size() > rows.size(); }
  std::optional<size_t> selected() const {
    GtkWidget* row = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    const auto found = std::find(rows.begin(), rows.end(), row);
    if (found == rows.end()) return std::nullopt;
    return static_cast<size_t>(found - rows.begin());
  }
  void stop_measuring() {
    if (measure_source != 0) g_source_remove(std::exchange(measure_source, 0));
  }
};

TrayPopup::TrayPopup(std::function<void(const MenuNode&)> choose) : choose_(std::move(choose)) {}

TrayPopup::~TrayPopup() {
  if (focus_back_source_ != 0) g_source_remove(focus_back_source_);
  stop_watching_focus();
  for (GtkWidget* menu : {menu_, ruler_}) {
    if (menu == nullptr) continue;
    g_signal_handlers_disconnect_by_data(menu, this);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  release_focus();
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
  Pane* pane = menu != nullptr ? pane_of(menu) : nullptr;
  if (node == nullptr || pane == nullptr) return;
  static_cast<TrayPopup*>(data)->deliver(MenuNodePtr(pane->node, node));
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
// Rows.
//
// GTK spends some quarter of a millisecond on each entry of a menu (making it, its style, measuring it), and
// a shown menu lays out all its entries, places a window for each and keeps its accessibility's list of them:
// a folder of ten thousand held the program for seconds when it was first shown, and again when it was left
// or taken down; X11 cannot even make a window as tall as its entries. So a menu has at most as many rows as
// its screen shows, and a longer one moves its entries through them: Up and Down past the first or the last
// row, Page Up and Page Down, Home and End, and the wheel move the window onto its entries, and the keyboard
// reaches every entry in its order, round from the last to the first as in any menu. A row shows its entry's
// text, state and check mark and carries its node; a folder's row opens a submenu of the folder's entries
// when it is selected. No menu costs more than a screenful of rows, so every menu opens at once whatever
// the size of the library, and a menu is kept while its node stays the same.

TrayPopup::Pane* TrayPopup::pane_of(GtkWidget* menu) {
  return static_cast<Pane*>(g_object_get_data(G_OBJECT(menu), kPane));
}

GtkWidget* TrayPopup::menu() {
  if (menu_ == nullptr) {
    menu_ = new_menu();
    g_object_ref_sink(menu_);
    g_signal_connect(menu_, "hide", G_CALLBACK(on_hide), this);
  }
  return menu_;
}

GtkWidget* TrayPopup::new_menu() {
  GtkWidget* menu = gtk_menu_new();
  auto* pane = new Pane;
  pane->popup = this;
  pane->menu = menu;
  g_object_set_data_full(G_OBJECT(menu), kPane, pane, [](gpointer pane) { delete static_cast<Pane*>(pane); });
  g_signal_connect(menu, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer pane) { static_cast<Pane*>(pane)->stop_measuring(); }),
                   pane);
  g_signal_connect(menu, "move-current", G_CALLBACK(on_move_current), pane);
  g_signal_connect(menu, "move-scroll", G_CALLBACK(on_move_scroll), pane);
  g_signal_connect(menu, "scroll-event", G_CALLBACK(on_scroll), pane);
  return menu;
}

void TrayPopup::bind(GtkWidget* menu, MenuNodePtr node) {
  Pane* pane = pane_of(menu);
  const size_t count = std::min(node->children.size(), rows_);
  if (pane->node == node && pane->rows.size() == count) return scroll_to(pane, 0);
  // The old nodes live until every row has its new one: a row that still shows one of them is never taken
  // for showing a new node made where an old one was.
  const MenuNodePtr old = std::exchange(pane->node, std::move(node));
  for (GtkWidget* row : pane->rows) unbind_submenu(row);
  pane->first = 0;
  pane->scrolled = 0;
  while (pane->rows.size() > count) {
    gtk_widget_destroy(pane->rows.back());
    pane->rows.pop_back();
  }
  for (size_t i = 0; i < count; ++i) set_row(pane, i, pane->entries()[i]);
  pane->stop_measuring();
  gtk_widget_set_size_request(menu, -1, -1);
  if (!pane->scrolls()) return;  // as wide as its rows
  pane->measured = 0;
  pane->widest = {};
  measure(pane, g_get_monotonic_time() + kMeasureAtOnce);
}

void TrayPopup::unbind_submenu(GtkWidget* row) {
  GtkWidget* submenu = GTK_IS_MENU_ITEM(row) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(row)) : nullptr;
  Pane* pane = submenu != nullptr ? pane_of(submenu) : nullptr;
  if (pane == nullptr || pane->node == nullptr) return;
  pane->node = nullptr;
  pane->stop_measuring();
  for (GtkWidget* below : pane->rows) {
    g_object_set_data(G_OBJECT(below), kNode, nullptr);
    unbind_submenu(below);
  }
}

void TrayPopup::set_row(Pane* pane, size_t index, const MenuNodePtr& entry) {
  GtkWidget* row = index < pane->rows.size() ? pane->rows[index] : nullptr;
  // Nodes never change: a row that shows the node shows all of it.
  if (row != nullptr && g_object_get_data(G_OBJECT(row), kNode) == entry.get()) return;
  if (row == nullptr || kind_of(row) != entry->kind) {
    GtkWidget* made = new_row(entry->kind);
    gtk_menu_shell_insert(GTK_MENU_SHELL(pane->menu), made, static_cast<gint>(index));
    if (row == nullptr) {
      pane->rows.push_back(made);
    } else {
      gtk_widget_destroy(row);
      pane->rows[index] = made;
    }
    row = made;
  }
  if (entry->kind != MenuItem::Kind::separator)
    gtk_menu_item_set_label(GTK_MENU_ITEM(row), entry->label.c_str());
  if (entry->kind == MenuItem::Kind::check) {
    // Setting the mark activates the row as a click would; it is no choice.
    g_signal_handlers_block_by_func(row, reinterpret_cast<gpointer>(on_activate), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), entry->checked);
    g_signal_handlers_unblock_by_func(row, reinterpret_cast<gpointer>(on_activate), this);
  }
  gtk_widget_set_sensitive(row, entry->enabled);
  // The node itself, which its menu keeps alive: a choice takes the action of the entry shown, whatever the
  // menu has become meanwhile.
  g_object_set_data(G_OBJECT(row), kNode, const_cast<MenuNode*>(entry.get()));
}

GtkWidget* TrayPopup::new_row(MenuItem::Kind kind) {
  GtkWidget* row = nullptr;
  switch (kind) {
    case MenuItem::Kind::separator:
      row = gtk_separator_menu_item_new();
      break;
    case MenuItem::Kind::check:
      // Labels without mnemonics: an underscore in a name is shown as it stands.
      row = gtk_check_menu_item_new_with_label("");
      break;
    case MenuItem::Kind::item:
      row = gtk_menu_item_new_with_label("");
      break;
    case MenuItem::Kind::submenu: {
      row = gtk_menu_item_new_with_label("");
      GtkWidget* submenu = new_menu();
      g_signal_connect(submenu, "show", G_CALLBACK(on_folder_shown), this);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(row), submenu);
      g_signal_connect(row, "select", G_CALLBACK(on_folder_select), this);
      break;
    }
  }
  if (kind == MenuItem::Kind::item || kind == MenuItem::Kind::check)
    g_signal_connect(row, "activate", G_CALLBACK(on_activate), this);
  gtk_widget_show(row);
  return row;
}

void TrayPopup::on_folder_select(GtkMenuItem* folder, gpointer self) {
  // The pointer has come to rest on the folder, or the keyboard has moved to it: its submenu gets the
  // folder's entries before GTK sets it up to be shown.
  static_cast<TrayPopup*>(self)->open_folder(GTK_WIDGET(folder));
}

void TrayPopup::on_folder_shown(GtkWidget* submenu, gpointer self) {
  // Where GTK opens a submenu without a delay, it is shown before its folder's selection is told.
  if (GtkWidget* folder = gtk_menu_get_attach_widget(GTK_MENU(submenu)))
    static_cast<TrayPopup*>(self)->open_folder(folder);
}

void TrayPopup::open_folder(GtkWidget* folder) {
  auto* node = static_cast<const MenuNode*>(g_object_get_data(G_OBJECT(folder), kNode));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(folder));
  GtkWidget* parent = gtk_widget_get_parent(folder);
  if (node == nullptr || submenu == nullptr || parent == nullptr || gtk_widget_get_mapped(submenu)) return;
  bind(submenu, MenuNodePtr(pane_of(parent)->node, node));
}

void TrayPopup::scroll_to(Pane* pane, size_t first) {
  first = std::min(first, pane->entries().size() - pane->rows.size());
  if (first == pane->first) return;
  pane->first = first;
  for (size_t i = 0; i < pane->rows.size(); ++i) pane->popup->set_row(pane, i, pane->entries()[first + i]);
}

void TrayPopup::select_entry(Pane* pane, size_t index) {
  // Left first: a folder's row that shows another folder now closes the submenu it had open.
  gtk_menu_shell_deselect(GTK_MENU_SHELL(pane->menu));
  const size_t shown = pane->rows.size();
  if (index < pane->first)
    scroll_to(pane, index);
  else if (index >= pane->first + shown)
    scroll_to(pane, index + 1 - shown);
  gtk_menu_shell_select_item(GTK_MENU_SHELL(pane->menu), pane->rows[index - pane->first]);
}

void TrayPopup::on_move_current(GtkMenuShell* menu, GtkMenuDirectionType direction, gpointer data) {
  auto* pane = static_cast<Pane*>(data);
  if ((direction != GTK_MENU_DIR_NEXT && direction != GTK_MENU_DIR_PREV) || !pane->scrolls()) return;
  const std::optional<size_t> row = pane->selected();
  if (!row) return;  // GTK selects the first row or the last
  g_signal_stop_emission_by_name(menu, "move-current");
  const auto& entries = pane->entries();
  const size_t count = entries.size(), at = pane->first + *row;
  for (size_t step = 1; step < count; ++step) {
    const size_t next = direction == GTK_MENU_DIR_NEXT ? (at + step) % count : (at + count - step) % count;
    if (selectable(*entries[next])) return select_entry(pane, next);
  }
}

void TrayPopup::on_move_scroll(GtkMenu* menu, GtkScrollType scroll, gpointer data) {
  auto* pane = static_cast<Pane*>(data);
  if (!pane->scrolls()) return;
  const auto& entries = pane->entries();
  const size_t last = entries.size() - 1, page = pane->rows.size() - 1;
  const size_t at = pane->first + pane->selected().value_or(0);
  // A page moves the window and the selection alike, so that the selected row stays where it was.
  std::optional<size_t> to;
  switch (scroll) {
    case GTK_SCROLL_START:
      to = nearest_selectable(entries, 0, +1);
      break;
    case GTK_SCROLL_END:
      to = nearest_selectable(entries, last, -1);
      break;
    case GTK_SCROLL_PAGE_UP:
      scroll_to(pane, pane->first - std::min(pane->first, page));
      to = nearest_selectable(entries, at - std::min(at, page), +1);
      break;
    case GTK_SCROLL_PAGE_DOWN:
      scroll_to(pane, pane->first + page);
      to = nearest_selectable(entries, std::min(at + page, last), -1);
      break;
    default:
      return;
  }
  g_signal_stop_emission_by_name(menu, "move-scroll");
  if (to) select_entry(pane, *to);
}

gboolean TrayPopup::on_scroll(GtkWidget* menu, GdkEventScroll* event, gpointer data) {
  auto* pane = static_cast<Pane*>(data);
  if (!pane->scrolls()) return FALSE;
  double rows = 0;
  if (event->direction == GDK_SCROLL_UP)
    rows = -kRowsPerNotch;
  else if (event->direction == GDK_SCROLL_DOWN)
    rows = kRowsPerNotch;
  else if (event->direction == GDK_SCROLL_SMOOTH)
    rows = event->delta_y * kRowsPerNotch;
  else
    return FALSE;
  pane->scrolled += rows;
  const auto whole = static_cast<std::ptrdiff_t>(std::trunc(pane->scrolled));
  pane->scrolled -= static_cast<double>(whole);
  const auto most = static_cast<std::ptrdiff_t>(pane->entries().size() - pane->rows.size());
  const auto first = static_cast<size_t>(
      std::clamp(static_cast<std::ptrdiff_t>(pane->first) + whole, std::ptrdiff_t{0}, most));
  if (first == pane->first) return TRUE;
  // The row under the pointer stays selected, with the entry that has come under it.
  const std::optional<size_t> row = pane->selected();
  gtk_menu_shell_deselect(GTK_MENU_SHELL(menu));
  scroll_to(pane, first);
  if (row && selectable(*pane->entries()[first + *row]))
    gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), pane->rows[*row]);
  return TRUE;
}

void TrayPopup::fit_rows(GdkMonitor* monitor) {
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GList* rows = gtk_container_get_children(GTK_CONTAINER(ruler()));
  int tallest = 1;
  for (GList* row = rows; row != nullptr; row = row->next) {
    int height = 0;
    gtk_widget_show(GTK_WIDGET(row->data));
    gtk_widget_get_preferred_height(GTK_WIDGET(row->data), nullptr, &height);
    tallest = std::max(tallest, height);
  }
  g_list_free(rows);
  // The menu's own border and padding, and a row to spare, so that GTK never has to scroll it itself.
  GtkStyleContext* style = gtk_widget_get_style_context(ruler_);
  GtkBorder padding, border;
  gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &padding);
  gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
  const int room = area.height - padding.top - padding.bottom - border.top - border.bottom;
  rows_ = static_cast<size_t>(std::max(room / tallest - 1, kFewestRows));
}

// ---------------------------------------------------------------------------------------------------------------
// A menu's width.
//
// A menu that moves its entries through its rows is as wide as its widest entry, not only of those shown, so
// that it keeps its width while it scrolls. The texts are measured with the rows' font, the first ones when
// the menu gets its entries and the rest in idle chunks; a menu that is never shown, with a row of each kind,
// makes the widest text of each kind a width.

GtkWidget* TrayPopup::ruler() {
  if (ruler_ != nullptr) return ruler_;
  ruler_ = gtk_menu_new();
  g_object_ref_sink(ruler_);
  // In the order of MenuItem::Kind: an entry, a check entry, a folder.
  GtkWidget* folder = gtk_menu_item_new_with_label("");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(folder), gtk_menu_new());
  for (GtkWidget* row : {gtk_menu_item_new_with_label(""), gtk_check_menu_item_new_with_label(""), folder})
    gtk_menu_shell_append(GTK_MENU_SHELL(ruler_), row);
  return ruler_;
}

void TrayPopup::measure(Pane* pane, gint64 until) {
  const auto& entries = pane->entries();
  GList* rows = gtk_container_get_children(GTK_CONTAINER(ruler()));
  PangoLayout* layout =
      gtk_widget_create_pango_layout(gtk_bin_get_child(GTK_BIN(g_list_first(rows)->data)), nullptr);
  for (; pane->measured < entries.size() && g_get_monotonic_time() < until; ++pane->measured) {
    const MenuNode& entry = *entries[pane->measured];
    if (entry.kind == MenuItem::Kind::separator) continue;
    int width = 0;
    pango_layout_set_text(layout, entry.label.c_str(), -1);
    pango_layout_get_pixel_size(layout, &width, nullptr);
    const auto kind = static_cast<size_t>(entry.kind);
    if (pane->widest[kind] == nullptr || width > pane->widest_pixels[kind]) {
      pane->widest[kind] = &entry;
      pane->widest_pixels[kind] = width;
    }
  }
  g_object_unref(layout);
  if (pane->measured < entries.size()) {
    if (pane->measure_source == 0)
      pane->measure_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_measure_idle, pane, nullptr);
  } else {
    size_t kind = 0;
    for (GList* row = rows; row != nullptr; row = row->next, ++kind) {
      auto* widget = GTK_WIDGET(row->data);
      gtk_widget_set_visible(widget, pane->widest[kind] != nullptr);
      if (pane->widest[kind] != nullptr)
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), pane->widest[kind]->label.c_str());
    }
    int width = 0;
    gtk_widget_get_preferred_width(ruler_, nullptr, &width);
    gtk_widget_set_size_request(pane->menu, width, -1);
  }
  g_list_free(rows);
}

gboolean TrayPopup::on_measure_idle(gpointer data) {
  auto* pane = static_cast<Pane*>(data);
  pane->popup->measure(pane, g_get_monotonic_time() + kChunkMicroseconds);
  if (pane->measured < pane->entries().size()) return G_SOURCE_CONTINUE;
  pane->measure_source = 0;
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------------------------------------------------------
// Opening.

void TrayPopup::prepare(MenuNodePtr root) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || root == nullptr) return;
  // The menu on the screen stays as it opened; the next click shows the new one.
  if (is_open()) return;
  if (rows_ == 0) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    fit_rows(primary != nullptr ? primary : gdk_display_get_monitor(display, 0));
  }
  bind(menu(), std::move(root));
}

void TrayPopup::show(MenuNodePtr root, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || root == nullptr) return;
  // A click on the icon while its menu is open closes it, as a click anywhere outside the menu does.
  if (is_open()) return close();
  // An entry chosen a moment ago still waits for the focus: it goes first.
  if (focus_back_source_ != 0) {
    g_source_remove(std::exchange(focus_back_source_, 0));
    choose_pending();
  }
  // The point is the host's, in the screen's device pixels; GDK counts in its own, scaled ones.
  point_ = menu_point(x, y);
  fit_rows(gdk_display_get_monitor_at_point(display, point_.x, point_.y));
  bind(menu(), std::move(root));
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
