#include "library/tray_menu.h"
#include "base/log.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sh {
namespace {

using platform::MenuItem;

// The menu shows names and ids only, so the copy taken under the lock leaves the snippets' texts behind.
std::vector<Folder> copy_for_menu(const std::vector<Folder>& folders) {
  std::vector<Folder> copy;
  copy.reserve(folders.size());
  for (const Folder& folder : folders) {
    Folder& f = copy.emplace_back();
    f.id = folder.id;
    f.name = folder.name;
    f.snippets.reserve(folder.snippets.size());
    for (const Snippet& snippet : folder.snippets)
      f.snippets.push_back(Snippet{snippet.id, snippet.name, {}, {}});
    f.subfolders = copy_for_menu(folder.subfolders);
  }
  return copy;
}

MenuItem snippet_item(const Snippet& snippet, std::string text) {
  std::string id;
  id.reserve(kSnippetItemPrefix.size() + snippet.id.size());
  id += kSnippetItemPrefix;
  id += snippet.id;
  return MenuItem::item(std::move(id), std::move(text));
}

// The snippets in the subtrees of `subfolders`, in menu order (a folder's subfolders before its own
// snippets), each named by its path below the folder whose submenu lists them.
void add_snippets_with_path(std::vector<MenuItem>& items, const std::vector<Folder>& subfolders,
                            const std::string& path) {
  for (const Folder& sub : subfolders) {
    std::string sub_path = path;
    sub_path += sub.name;
    sub_path += kMenuPathSeparator;
    add_snippets_with_path(items, sub.subfolders, sub_path);
    for (const Snippet& snippet : sub.snippets)
      items.push_back(snippet_item(snippet, sub_path + snippet.name));
  }
}

// The entries of the submenu of a folder whose own entry stands at `level`.
void add_folder_entries(std::vector<MenuItem>& items, const Folder& folder, App& app, int level) {
  const bool subfolders_nest = level + 1 < kMaxMenuDepth;
  if (subfolders_nest) {
    items.reserve(folder.subfolders.size() + folder.snippets.size() + 1);
    for (const Folder& sub : folder.subfolders) items.push_back(build_folder_submenu(app, sub, level + 1));
  } else {
    add_snippets_with_path(items, folder.subfolders, {});
  }
  if (!items.empty() && !folder.snippets.empty()) items.push_back(MenuItem::separator());
  for (const Snippet& snippet : folder.snippets) items.push_back(snippet_item(snippet, snippet.name));
  if (items.empty()) items.push_back(MenuItem::item({}, "(leer)", false));
}

}  // namespace

MenuItem build_folder_submenu(App& app, const Folder& folder, int level) {
  std::vector<MenuItem> items;
  add_folder_entries(items, folder, app, level);
  return MenuItem::submenu(folder.name, std::move(items));
}

platform::Menu build_tray_menu(App& app) {
  // One lock after the other, each only for its copy.
  std::vector<Folder> folders = app.state.cache.with([](const Cache& c) { return copy_for_menu(c.folders); });
  auto [signed_in, pinned] = app.state.config.with([](const Config& c) {
    return std::pair{c.token.has_value(), c.pinned};
  });
  std::string status = app.state.sync_status.get();
  bool autostart = app.platform.autostart.is_enabled().value_or(false);

  platform::Menu menu;
  if (!signed_in) {
    menu.push_back(MenuItem::item("open", "Anmelden \u2026"));
  } else {
    if (status == "auth")
      menu.push_back(MenuItem::item("open", "Anmelden \u2026"));
    else if (status == "password")
      menu.push_back(MenuItem::item("open", "Bitte Passwort \u00e4ndern \u2026"));
    else if (folders.empty())
      menu.push_back(MenuItem::item({}, "Noch keine Bausteine freigegeben", false));
    for (const Folder& folder : folders) menu.push_back(build_folder_submenu(app, folder));
    if (status == "offline") menu.push_back(MenuItem::item({}, "\u26a0 Keine Verbindung zum Server", false));
  }
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("open", "Fenster \u00f6ffnen"));
  menu.push_back(MenuItem::check("pin", "Fenster oben anpinnen", pinned));
  menu.push_back(MenuItem::item("refresh", "Aktualisieren"));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::check("autostart", "Beim Anmelden starten", autostart));
  menu.push_back(MenuItem::item("quit", "Beenden"));
  return menu;
}

void rebuild_tray_menu(App& app) {
  log_failure(app.platform.shell.set_tray_menu(kTrayId, build_tray_menu(app)), "setting the status-bar menu");
}

void refresh_tray(App& app) {
  // The posted task keeps the application alive until it has run, when the application is shared.
  std::shared_ptr<App> self = app.weak_from_this().lock();
  log_failure(app.platform.shell.post_to_main_thread([self, &app] { rebuild_tray_menu(self ? *self : app); }),
              "asking for a status-bar menu rebuild");
}

}  // namespace sh
