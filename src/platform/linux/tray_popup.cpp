#include "platform/linux/tray_popup.h"

#include <gdk/gdkx.h>

namespace sh::platform::linux_desktop {

namespace {

constexpr const char* kNodeId = "schnipselhort-node-id";

}  // namespace

TrayPopup::TrayPopup(std::function<void(std::int32_t)> choose) : choose_(std::move(choose)) {}

TrayPopup::~TrayPopup() {
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

bool TrayPopup::is_open() const {
  return menu_ != nullptr && gtk_widget_get_visible(menu_);
}

void TrayPopup::on_activate(GtkMenuItem* item, gpointer data) {
  // GTK has taken the menu down and released its grab before it activates the entry, so the entry acts as
  // one chosen in a host's menu does, with that menu gone.
  auto id = static_cast<std::int32_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kNodeId)));
  static_cast<TrayPopup*>(data)->choose_(id);
}

void TrayPopup::fill(GtkMenuShell* shell, const MenuNode& node) {
  for (const auto& child : node.children) {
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
        GtkWidget* submenu = gtk_menu_new();
        fill(GTK_MENU_SHELL(submenu), *child);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        break;
      }
      case MenuItem::Kind::item:
        item = gtk_menu_item_new_with_label(child->label.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, child->enabled);
    if (child->kind == MenuItem::Kind::item || child->kind == MenuItem::Kind::check) {
      g_object_set_data(G_OBJECT(item), kNodeId, GINT_TO_POINTER(child->id));
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
  }
}

void TrayPopup::show(const MenuNode& root, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  if (menu_ == nullptr) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
  }
  // A click on the icon while its menu is open closes it, as a click anywhere outside the menu does.
  if (is_open()) {
    gtk_menu_popdown(GTK_MENU(menu_));
    return;
  }
  gtk_container_foreach(
      GTK_CONTAINER(menu_), [](GtkWidget* item, gpointer) { gtk_widget_destroy(item); }, nullptr);
  fill(GTK_MENU_SHELL(menu_), root);

  // The point is the host's, in the screen's device pixels; GDK counts in its own, scaled ones.
  GdkWindow* screen = gdk_get_default_root_window();
  const int scale = gdk_window_get_scale_factor(screen);
  GdkRectangle point{x / scale, y / scale, 1, 1};
  // The menu grabs pointer and keyboard for Escape and for a click elsewhere; the grab goes through the seat
  // of the event that opened the menu, and here no event of this program did.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(screen));
  trigger->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_menu_popup_at_rect(GTK_MENU(menu_), screen, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
}

}  // namespace sh::platform::linux_desktop
