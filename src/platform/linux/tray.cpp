// The status-bar icon: a StatusNotifierItem with its menu exported over dbusmenu (status_notifier.cpp), its
// picture written where status-bar hosts look for icons.

#include <glib/gstdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/gtk_shell.h"
#include "platform/linux/tray_image.h"

namespace sh::platform::linux_desktop {

namespace {

Status save_png(const RgbaImage& image, const std::filesystem::path& path) {
  GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
  if (pixbuf == nullptr) return fail("the status-bar image has no pixels");
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (saved) return ok();
  std::string text = error != nullptr ? error->message : "cannot write the status-bar image";
  if (error != nullptr) g_error_free(error);
  return fail(text);
}

// The picture at its other sizes where icon themes keep an application's icon by size, for hosts that look
// up the icon's name in the folder as in an icon theme and take the size that fits their panel. The folder's
// own index names the sizes, as the theme's own index does, for hosts that read this one first.
Status save_theme_sizes(const std::filesystem::path& dir, const std::string& icon_name,
                        const std::vector<RgbaImage>& images) {
  const std::filesystem::path theme = dir / "hicolor";
  std::string directories, sections;
  for (const RgbaImage& image : images) {
    if (image.width != image.height) continue;
    const std::string size = std::to_string(image.width);
    const std::string sub = size + "x" + size + "/apps";
    if (g_mkdir_with_parents((theme / sub).c_str(), 0700) != 0)
      return fail("cannot create " + (theme / sub).string());
    if (Status saved = save_png(image, theme / sub / (icon_name + ".png")); !saved) return saved;
    directories += (directories.empty() ? "" : ",") + sub;
    sections += "\n[" + sub + "]\nSize=" + size + "\nContext=Applications\nType=Threshold\n";
  }
  const std::string index =
      "[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nHidden=true\nDirectories=" + directories +
      "\n" + sections;
  GError* error = nullptr;
  if (g_file_set_contents((theme / "index.theme").c_str(), index.c_str(), -1, &error)) return ok();
  std::string text = error->message;
  g_error_free(error);
  return fail(text);
}

}  // namespace

// Hosts load the icon by name from the icon folder the item names, so the image is written as a PNG into the
// user's runtime folder.
Result<GtkShell::TrayImageFile> GtkShell::write_tray_image(const std::string& id, const RgbaImage& drawn) {
  TrayImageFile file{
      (std::filesystem::path(g_get_user_runtime_dir()) / identity_.identifier / "tray").string(),
      identity_.identifier + "-" + id};
  if (g_mkdir_with_parents(file.dir.c_str(), 0700) != 0) return fail("cannot create " + file.dir);
  Status saved = save_png(drawn, std::filesystem::path(file.dir) / (file.icon_name + ".png"));
  if (!saved) return saved.error();
  return file;
}

Status GtkShell::create_tray_icon(TrayIconSpec spec) {
  return on_main([this, spec = std::move(spec)]() -> Status {
    // A template image stands for a glyph the desktop colours in; hosts on Linux show pictures as they are.
    RgbaImage drawn = spec.is_template ? outlined_tray_image(spec.image) : spec.image;
    auto written = write_tray_image(spec.id, drawn);
    if (!written) return written.error();
    // Beside it, for hosts that ask for a symbolic variant of the icon by name and colour it themselves.
    if (spec.is_template) {
      std::string symbolic = written.value().icon_name;
      symbolic.append(kSymbolicSuffix).append(kSymbolicPngExtension);
      Status saved =
          save_png(symbolic_tray_image(spec.image), std::filesystem::path(written.value().dir) / symbolic);
      if (!saved) return saved;
    }
    std::vector<RgbaImage> other_sizes;
    for (const RgbaImage& image : spec.other_sizes)
      other_sizes.push_back(spec.is_template ? outlined_tray_image(image) : image);
    if (Status saved = save_theme_sizes(written.value().dir, written.value().icon_name, other_sizes); !saved)
      return saved;
    StatusNotifierIcon icon{spec.id,
                            written.value().dir,
                            written.value().icon_name,
                            std::move(drawn),
                            std::move(other_sizes),
                            spec.tooltip,
                            spec.menu_on_left_click};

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
