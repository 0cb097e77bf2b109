// The status-bar menu built from the state, and its rebuild on the main thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "library/tray_menu.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh {
namespace {

using platform::Menu;
using platform::MenuItem;
using Lines = std::vector<std::string>;

// One line per entry, submenus' entries indented below them.
void render(const std::vector<MenuItem>& items, Lines& lines, const std::string& indent = "") {
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator:
        lines.push_back(indent + "---");
        break;
      case MenuItem::Kind::item:
        lines.push_back(indent + (item.enabled ? "" : "(off) ") + (item.id.empty() ? "" : item.id + " ") +
                        "'" + item.text + "'");
        break;
      case MenuItem::Kind::check:
        lines.push_back(indent + item.id + (item.checked ? " [x] '" : " [ ] '") + item.text + "'");
        break;
      case MenuItem::Kind::submenu:
        lines.push_back(indent + "> '" + item.text + "'" + (item.id.empty() ? "" : " id " + item.id));
        render(item.items, lines, indent + "  ");
        break;
    }
  }
}

Lines render(const Menu& menu) {
  Lines lines;
  render(menu, lines);
  return lines;
}

Lines tail(bool pinned = false, bool autostart = false) {
  return {"---",
          "open 'Fenster \xC3\xB6"
          "ffnen'",
          std::string("pin ") + (pinned ? "[x]" : "[ ]") + " 'Fenster oben anpinnen'",
          "refresh 'Aktualisieren'",
          "---",
          std::string("autostart ") + (autostart ? "[x]" : "[ ]") + " 'Beim Anmelden starten'",
          "quit 'Beenden'"};
}

Lines concat(Lines head, const Lines& rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

const std::string kSignIn = "open 'Anmelden \xE2\x80\xA6'";
const std::string kChangePassword = "open 'Bitte Passwort \xC3\xA4ndern \xE2\x80\xA6'";
const std::string kNoSnippets = "(off) 'Noch keine Bausteine freigegeben'";
const std::string kOffline = "(off) '\xE2\x9A\xA0 Keine Verbindung zum Server'";

const std::vector<Folder> kTwoFolders = {
    Folder{"a", "Briefe", {Snippet{"42", "Gru\xC3\x9F", "<b>x</b>", "x"}}, {}},
    Folder{"b", "", {}, {}},
};
const Lines kTwoFolderLines = {"> 'Briefe'", "  snip:42 'Gru\xC3\x9F'", "> ''", "  (off) '(leer)'"};

class TrayMenu : public ::testing::Test {
 protected:
  void set_state(std::optional<std::string> token, const std::string& status, std::vector<Folder> folders) {
    app->state.config.with([&](Config& c) { c.token = token; });
    app->state.sync_status.set(status);
    app->state.cache.set(Cache{"v", std::move(folders)});
  }

  test::TempDir dir;
  platform::MemoryPlatform mp{dir.path()};
  std::shared_ptr<App> app = std::make_shared<App>(mp.platform(), "https://example.test", nullptr);
};

TEST_F(TrayMenu, HeadAndFoldersFollowTheSessionAndTheSyncStatus) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::string status;
    std::vector<Folder> folders;
    Lines head;
  };
  const std::vector<Case> cases = {
      {"signed out: only the sign-in line", std::nullopt, "offline", kTwoFolders, {kSignIn}},
      {"auth: sign-in line above the folders", "t", "auth", kTwoFolders, concat({kSignIn}, kTwoFolderLines)},
      {"auth without folders", "t", "auth", {}, {kSignIn}},
      {"password without folders", "t", "password", {}, {kChangePassword}},
      {"password with folders", "t", "password", kTwoFolders, concat({kChangePassword}, kTwoFolderLines)},
      {"offline without folders", "t", "offline", {}, {kNoSnippets, kOffline}},
      {"offline with folders", "t", "offline", kTwoFolders, concat(kTwoFolderLines, {kOffline})},
      {"ok without folders", "t", "ok", {}, {kNoSnippets}},
      {"ok with folders", "t", "ok", kTwoFolders, kTwoFolderLines},
      {"no status yet", "t", "", kTwoFolders, kTwoFolderLines},
      {"an empty token is a session", "", "", kTwoFolders, kTwoFolderLines},
      {"statuses compare whole", "t", "Offline", kTwoFolders, kTwoFolderLines},
  };
  for (const auto& c : cases) {
    set_state(c.token, c.status, c.folders);
    EXPECT_EQ(render(build_tray_menu(*app)), concat(c.head, tail())) << c.what;
  }
}

TEST_F(TrayMenu, FolderSubmenusShowSubfoldersASeparatorAndSnippets) {
  const Folder tree{"r",
                    "Root & Co",
                    {Snippet{"1", "Eins", "", ""}, Snippet{"1", "", "", ""}},
                    {Folder{"s", "Only folders", {}, {Folder{"e", "Empty", {}, {}}}},
                     Folder{"t", "Only snippets", {Snippet{"x y", "Zwei", "", ""}}, {}}}};
  Lines lines;
  render({build_folder_submenu(*app, tree)}, lines);
  EXPECT_EQ(lines,
            (Lines{"> 'Root & Co'", "  > 'Only folders'", "    > 'Empty'", "      (off) '(leer)'",
                   "  > 'Only snippets'", "    snip:x y 'Zwei'", "  ---", "  snip:1 'Eins'", "  snip:1 ''"}));
}

TEST_F(TrayMenu, TicksFollowPinnedAndStartAtLogIn) {
  set_state("t", "ok", {});
  app->state.config.with([](Config& c) { c.pinned = true; });
  mp.set_autostart_enabled(true);
  EXPECT_EQ(render(build_tray_menu(*app)), concat({kNoSnippets}, tail(true, true)));

  mp.inject_failure(platform::MemoryAutostart::Failure::is_enabled);
  EXPECT_EQ(render(build_tray_menu(*app)), concat({kNoSnippets}, tail(true, false)));
}

TEST_F(TrayMenu, RefreshOnTheMainThreadRebuildsAtOnce) {
  ASSERT_TRUE(mp.shell.create_tray_icon(
      platform::TrayIconSpec{std::string(kTrayId), {}, true, "Schnipselhort", {}, true}));
  set_state("t", "ok", kTwoFolders);
  refresh_tray(*app);
  ASSERT_EQ(mp.tray_menus().size(), 2u);
  EXPECT_EQ(render(mp.tray_icon()->menu), concat(kTwoFolderLines, tail()));
}

TEST_F(TrayMenu, RefreshFromAnotherThreadIsPostedToTheMainThread) {
  ASSERT_TRUE(mp.shell.create_tray_icon(
      platform::TrayIconSpec{std::string(kTrayId), {}, true, "Schnipselhort", {}, true}));
  set_state("t", "offline", {});
  std::thread([app = app] { refresh_tray(*app); }).join();
  EXPECT_EQ(mp.tray_menus().size(), 1u);  // not yet

  // The posted task holds the application, and builds from the state as it is when it runs.
  set_state("t", "ok", kTwoFolders);
  EXPECT_EQ(mp.run_posted_tasks(), 1);
  ASSERT_EQ(mp.tray_menus().size(), 2u);
  EXPECT_EQ(render(mp.tray_icon()->menu), concat(kTwoFolderLines, tail()));
}

TEST_F(TrayMenu, AMissingIconOrAFailedHandOverChangesNothing) {
  set_state("t", "ok", kTwoFolders);
  rebuild_tray_menu(*app);  // no icon yet
  EXPECT_TRUE(mp.tray_menus().empty());

  ASSERT_TRUE(mp.shell.create_tray_icon(
      platform::TrayIconSpec{std::string(kTrayId), {}, true, "Schnipselhort", {}, true}));
  mp.inject_failure(platform::MemoryShell::Failure::tray_set_menu);
  rebuild_tray_menu(*app);
  EXPECT_EQ(mp.tray_menus().size(), 1u);
  mp.inject_failure(platform::MemoryShell::Failure::post_to_main_thread);
  refresh_tray(*app);
  EXPECT_EQ(mp.tray_menus().size(), 1u);
}

}  // namespace
}  // namespace sh
