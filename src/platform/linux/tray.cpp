// The status-bar icon: a StatusNotifierItem with its menu exported over dbusmenu (status_notifier.cpp), its
// picture written where status-bar hosts look for icons.

#include <glib/gstdio.h>

#include <filesystem>

#include "platform/linux/gtk_shell.h"

namespace sh::platform::linux_desktop {

namespace {

// A template image stands for a monochrome glyph the desktop colours in; status-bar hosts on Linux do not
// recolour images, and panels are mostly dark, so it is drawn light.
RgbaImage drawn_tray_image(const RgbaImage& image, bool is_template) {
  RgbaImage drawn = image;
  if (is_template) {
    for (size_t i = 0; i + 3 < drawn.pixels.size(); i += 4)
      drawn.pixels[i] = drawn.pixels[i + 1] = drawn.pixels[i + 2] = 0xF2;
  }
  return drawn;
}

}  // namespace

// Hosts load the icon by name from the icon folder the item names, so the image is written as a PNG into the
// user's runtime folder.
Result<GtkShell::TrayImageFile> GtkShell::write_tray_image(const std::string& id, const RgbaImage& drawn) {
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
    RgbaImage drawn = drawn_tray_image(spec.image, spec.is_template);
    auto written = write_tray_image(spec.id, drawn);
    if (!written) return written.error();
    StatusNotifierIcon icon{spec.id,          written.value().dir, written.value().icon_name,
                            std::move(drawn), spec.tooltip,        spec.menu_on_left_click};

    auto it = trays_.find(spec.id);
    if (it != trays_.end()) {
      it->second->set_icon(std::move(icon));
      it->second->set_menu(spec.menu);
      return ok();
    }
    auto item = std::make_unique<StatusNotifier>([this](const std::string& item_id) {
      if (handlers_.menu_event) handlers_.menu_event(item_id);
    });
    item->set_menu(spec.menu);
    item->start(std::move(icon));
    trays_.emplace(spec.id, std::move(item));
    return ok();
  });
}

Status GtkShell::set_tray_menu(std::string_view tray_id, Menu menu) {
  return on_main([this, id = std::string(tray_id), menu = std::move(menu)]() -> Status {
    auto it = trays_.find(id);
    if (it == trays_.end()) return fail("status-bar icon not found: " + id);
    it->second->set_menu(menu);
    return ok();
  });
}

}  // namespace sh::platform::linux_desktop
