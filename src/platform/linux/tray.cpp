// The status-bar icon through Ayatana AppIndicator (StatusNotifierItem with a dbusmenu), and its menu built
// from the program's menu model.

#include <glib/gstdio.h>

#include <filesystem>

#include "platform/linux/gtk_shell.h"

namespace sh::platform::linux_desktop {

namespace {

constexpr const char* kItemIdKey = "schnipselhort-item-id";

// Menu texts are shown as they are: an underscore is doubled so that neither GTK nor the status-bar host
// reads it as a mnemonic.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace

// The indicator names its icon and the host loads the file from the icon folder, so the image is written as a
// PNG into the user's runtime folder. A template image stands for a monochrome glyph the desktop colours in;
// status-bar hosts on Linux do not recolour images, and panels are mostly dark, so it is drawn light.
Result<GtkShell::TrayImageFile> GtkShell::write_tray_image(const std::string& id, const RgbaImage& image,
                                                           bool is_template) {
  RgbaImage drawn = image;
  if (is_template) {
    for (size_t i = 0; i + 3 < drawn.pixels.size(); i += 4)
      drawn.pixels[i] = drawn.pixels[i + 1] = drawn.pixels[i + 2] = 0xF2;
  }
  GdkPixbuf* pixbuf = pixbuf_from_rgba(drawn);
  if (pixbuf == nullptr) return fail("the status-bar image has no pixels");
  TrayImageFile file{
      (std::filesystem::path(g_get_user_runtime_dir()) / identity_.identifier / "tray").string(),
      identity_.identifier + "-" + id};
  if (g_mkdir_with_parents(file.dir.c_str(), 0700) != 0) {
    g_object_unref(pixbuf);
    return fail("cannot create " + file.dir);
  }
  auto path = std::filesystem::path(file.dir) / (file.icon_name + ".png");
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "cannot write the status-bar image";
    if (error != nullptr) g_error_free(error);
    return fail(text);
  }
  return file;
}

Status GtkShell::create_tray_icon(TrayIconSpec spec) {
  return on_main([this, spec = std::move(spec)]() -> Status {
    auto written = write_tray_image(spec.id, spec.image, spec.is_template);
    if (!written) return written.error();
    const auto& [dir, icon_name] = written.value();

    auto it = trays_.find(spec.id);
    AppIndicator* indicator = it != trays_.end() ? it->second.indicator : nullptr;
    if (indicator == nullptr) {
      indicator = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
      if (indicator == nullptr) return fail("the status-bar icon could not be created");
      trays_[spec.id] = Tray{indicator};
    } else {
      app_indicator_set_icon_theme_path(indicator, dir.c_str());
    }
    app_indicator_set_icon_full(indicator, icon_name.c_str(), spec.tooltip.c_str());
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Status-bar hosts open the menu on a left click as well; there is nothing else to ask for.
    app_indicator_set_menu(indicator, GTK_MENU(build_menu(spec.menu)));
    return ok();
  });
}

Status GtkShell::set_tray_menu(std::string_view tray_id, Menu menu) {
  return on_main([this, id = std::string(tray_id), menu = std::move(menu)]() -> Status {
    auto it = trays_.find(id);
    if (it == trays_.end()) return fail("status-bar icon not found: " + id);
    // The indicator drops its reference to the old menu.
    app_indicator_set_menu(it->second.indicator, GTK_MENU(build_menu(menu)));
    return ok();
  });
}

GtkWidget* GtkShell::build_menu(const Menu& menu) {
  GtkWidget* root = gtk_menu_new();
  building_menu_ = true;
  add_menu_items(GTK_MENU_SHELL(root), menu);
  building_menu_ = false;
  return root;
}

void GtkShell::add_menu_items(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::submenu: {
        widget = gtk_menu_item_new_with_mnemonic(menu_label(item.text).c_str());
        GtkWidget* sub = gtk_menu_new();
        add_menu_items(GTK_MENU_SHELL(sub), item.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case MenuItem::Kind::check:
        widget = gtk_check_menu_item_new_with_mnemonic(menu_label(item.text).c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::item:
        widget = gtk_menu_item_new_with_mnemonic(menu_label(item.text).c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.id.empty() && item.kind != MenuItem::Kind::submenu && item.kind != MenuItem::Kind::separator) {
      g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item_activate), this);
    }
    // Items must be shown to be exported to the status-bar host.
    gtk_widget_show(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

void GtkShell::on_menu_item_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->building_menu_) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id == nullptr || self->handlers_.menu_event == nullptr) return;
  // The menu may be rebuilt (and this item released) by the handler: the id is copied first.
  std::string copy = id;
  self->handlers_.menu_event(copy);
}

}  // namespace sh::platform::linux_desktop
