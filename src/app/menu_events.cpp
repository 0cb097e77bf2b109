#include "app/menu_events.h"

#include "app/quit.h"
#include "app/window.h"
#include "base/log.h"
#include "insertion/paste.h"
#include "library/tray_menu.h"

namespace sh {

namespace {

const Snippet* find_in(const std::vector<Folder>& folders, std::string_view id) {
  for (const Folder& folder : folders) {
    for (const Snippet& snippet : folder.snippets) {
      if (snippet.id == id) return &snippet;
    }
    if (const Snippet* found = find_in(folder.subfolders, id)) return found;
  }
  return nullptr;
}

void toggle_autostart(App& app) {
  auto& autostart = app.platform.autostart;
  // A failed query counts as off, so the click turns start at log-in on.
  if (autostart.is_enabled().value_or(false)) {
    log_failure(autostart.disable(), "turning start at log-in off");
  } else {
    log_failure(autostart.enable(), "turning start at log-in on");
  }
  refresh_tray(app);
}

void insert_snippet(App& app, std::string_view id) {
  std::optional<Snippet> snippet =
      app.state.cache.with([id](const Cache& cache) { return find_snippet(cache.folders, id); });
  bool pinned = app.state.config.with([](const Config& config) { return config.pinned; });
  // The library may have changed since the menu was built; then there is nothing to insert.
  if (!snippet) return;
  Status pasted = paste_snippet(app, snippet->html, snippet->text, /*from_window=*/false, pinned);
  if (pasted) return;
  // A menu has no place for an error.
  report_paste_error(app, pasted.error().message);
}

}  // namespace

// Searches depth first: a folder's own snippets before those of its subfolders, the first match wins.
std::optional<Snippet> find_snippet(const std::vector<Folder>& folders, std::string_view id) {
  if (const Snippet* found = find_in(folders, id)) return *found;
  return std::nullopt;
}

void handle_menu_event(App& app, const std::string& id) {
  if (id == "open") {
    reveal_main_window(app);
  } else if (id == "quit") {
    request_quit(app);
  } else if (id == "pin") {
    bool pinned = app.state.config.with([](const Config& config) { return config.pinned; });
    set_pinned(app, !pinned);
  } else if (id == "refresh") {
    app.state.sync_wake.wake_one();
  } else if (id == "autostart") {
    toggle_autostart(app);
  } else if (id.starts_with(kSnippetItemPrefix)) {
    insert_snippet(app, std::string_view(id).substr(kSnippetItemPrefix.size()));
  }
}

}  // namespace sh
