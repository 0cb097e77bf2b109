// The status-bar menu built from the state, and its rebuild on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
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
    // Each kind has its own form, so a wrong kind fails the comparison as surely as a wrong text.
    switch (item.kind) {
      case MenuItem::Kind::separator:
        lines.push_back(indent + "---");
        break;
      case MenuItem::Kind::item:
        // A disabled entry starts with "(off)", and one without an id shows only its text, as in
        // "(off) '(leer)'".
        lines.push_back(indent + (item.enabled ? "" : "(off) ") + (item.id.empty() ? "" : item.id + " ") +
                        "'" + item.text + "'");
        break;
      case MenuItem::Kind::check:
        lines.push_back(indent + item.id + (item.checked ? " [x] '" : " [ ] '") + item.text + "'");
        break;
      // A submenu is expected to have no id. If one is set, it is printed, so it shows up as a
      // difference. The entries follow with two more spaces per level.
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

// The entries that close the menu whatever the state is. Only the two ticks vary, so a test names
// the head and appends these.
Lines tail(bool pinned = false, bool autostart = false) {
  // The umlaut's literal is split because a hex escape takes in every hex digit that follows. The
  // f of the next letters would otherwise become part of the byte \xB6.
  return {"---",
          "open 'Fenster \xC3\xB6"
          "ffnen'",
          std::string("pin ") + (pinned ? "[x]" : "[ ]") + " 'Fenster oben anpinnen'",
          "refresh 'Aktualisieren'",
          "---",
          std::string("autostart ") + (autostart ? "[x]" : "[ ]") + " 'Beim Anmelden starten'",
          "quit 'Beenden'"};
}

// head is taken by value and extended as a copy, so constants such as kTwoFolderLines can be
// passed and stay unchanged.
Lines concat(Lines head, const Lines& rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// The sign-in line, the password line and the window entry in tail() share the id open; only their
// texts differ. So a menu can hold two entries with this id.
const std::string kSignIn = "open 'Anmelden \xE2\x80\xA6'";
const std::string kChangePassword = "open 'Bitte Passwort \xC3\xA4ndern \xE2\x80\xA6'";
const std::string kNoSnippets = "(off) 'Noch keine Bausteine freigegeben'";
const std::string kOffline = "(off) '\xE2\x9A\xA0 Keine Verbindung zum Server'";

// One folder with a snippet and one with neither name nor contents. The second shows that an empty
// name is kept and that an empty folder gets a disabled placeholder instead of an empty submenu.
const std::vector<Folder> kTwoFolders = {
    Folder{"a", "Briefe", {Snippet{"42", "Gru\xC3\x9F", "<b>x</b>", "x"}}, {}},
    Folder{"b", "", {}, {}},
};
const Lines kTwoFolderLines = {"> 'Briefe'", "  snip:42 'Gru\xC3\x9F'", "> ''", "  (off) '(leer)'"};

class TrayMenu : public ::testing::Test {
 protected:
  // Sets token, status and folders together, so that the cases of a loop inherit none of them from
  // the one before. The pinned flag is left as it is.
  void set_state(std::optional<std::string> token, const std::string& status, std::vector<Folder> folders) {
    app->state.config.with([&](Config& c) { c.token = token; });
    app->state.sync_status.set(status);
    app->state.cache.set(Cache{"v", std::move(folders)});
  }

  // The order of these members matters. The platform is built on the folder's path and the
  // application on the platform, and they are destroyed in reverse, the application first.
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
  // Without a token neither the status nor the cached folders count. With one, the sign-in or
  // password line goes above the folders and the offline line below them. The hint about missing
  // snippets appears for offline and ok, not where the user has to act first. A status of unknown
  // spelling, such as "Offline", adds no line.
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
  // Two snippets share the id 1 and one of them has no name: both must be listed, in their order.
  // The id "x y" has to reach the menu id with its space.
  const Folder tree{"r",
                    "Root & Co",
                    {Snippet{"1", "Eins", "", ""}, Snippet{"1", "", "", ""}},
                    {Folder{"s", "Only folders", {}, {Folder{"e", "Empty", {}, {}}}},
                     Folder{"t", "Only snippets", {Snippet{"x y", "Zwei", "", ""}}, {}}}};
  Lines lines;
  // The braces make a list of the one submenu, so its own title is rendered as well.
  render({build_folder_submenu(*app, tree)}, lines);
  EXPECT_EQ(lines,
            (Lines{"> 'Root & Co'", "  > 'Only folders'", "    > 'Empty'", "      (off) '(leer)'",
                   "  > 'Only snippets'", "    snip:x y 'Zwei'", "  ---", "  snip:1 'Eins'", "  snip:1 ''"}));
}

// Folders nested `depth` levels, named F1, F2, ..., each holding one snippet s<n> named n<n>.
Folder folder_chain(int depth, int from = 1) {
  std::string n = std::to_string(from);
  Folder folder{"f" + n, "F" + n, {Snippet{"s" + n, "n" + n, "", ""}}, {}};
  // Stops when from reaches depth, so folder_chain(3) is F1 holding F2 holding F3, and F3 has no
  // subfolder.
  if (from < depth) folder.subfolders.push_back(folder_chain(depth, from + 1));
  return folder;
}

// How many levels the entries reach below the menu's root; the menu's own entries are level 1.
int menu_depth(const std::vector<MenuItem>& items) {
  // An empty list has depth 0, a plain entry counts 1 and a submenu 1 plus what it holds. A
  // submenu with a single item therefore gives 2.
  int deepest = 0;
  for (const auto& item : items)
    deepest = std::max(deepest, item.kind == MenuItem::Kind::submenu ? 1 + menu_depth(item.items) : 1);
  return deepest;
}

void collect_items(const std::vector<MenuItem>& items,
                   std::vector<std::pair<std::string, std::string>>& out) {
  // Goes through the entries in the order in which they are shown. Separators, ticked entries and
  // the disabled hints without an id are left out, which leaves what a plain click can trigger.
  for (const auto& item : items) {
    if (item.kind == MenuItem::Kind::submenu) collect_items(item.items, out);
    if (item.kind == MenuItem::Kind::item && !item.id.empty()) out.emplace_back(item.id, item.text);
  }
}

TEST_F(TrayMenu, DeepFoldersFoldIntoTheLastLevelWithTheirPath) {
  // A chain that just fits nests untouched: the deepest folder is a submenu of its own, at the last level but
  // one, and a chain one longer folds its last folder into the level above.
  for (int extra : {0, 1}) {
    // The submenu of the top folder is a level 1 entry, so folder k of the chain sits at level k
    // and its contents at k + 1. Folder kMaxMenuDepth - 1 is thus the last one whose contents
    // still fit.
    const MenuItem top = build_folder_submenu(*app, folder_chain(kMaxMenuDepth - 1 + extra));
    const MenuItem* deepest = &top;
    // front() leads down the chain because the subfolders come before the separator and the
    // snippets. From F1 it takes kMaxMenuDepth - 2 steps to reach the last submenu.
    for (int level = 1; level < kMaxMenuDepth - 1; ++level) deepest = &deepest->items.front();
    const std::string n = std::to_string(kMaxMenuDepth - 1);
    ASSERT_EQ(deepest->text, "F" + n);
    Lines lines;
    render(deepest->items, lines);
    if (extra == 0)
      EXPECT_EQ(lines, (Lines{"snip:s" + n + " 'n" + n + "'"}));
    else
      EXPECT_EQ(lines,
                (Lines{"snip:s" + std::to_string(kMaxMenuDepth) + " 'F" + std::to_string(kMaxMenuDepth) +
                           " / n" + std::to_string(kMaxMenuDepth) + "'",
                       "---", "snip:s" + n + " 'n" + n + "'"}));
  }
  // One level deeper: the last folder's entries list the snippets below it with their path, subfolders'
  // snippets first (deepest first within a subtree, as the submenus would show them), then its own.
  {
    const Folder last{
        "l",
        "Last",
        {Snippet{"own", "Eigen", "", ""}},
        {Folder{"a",
                "A",
                {Snippet{"a1", "a-eins", "", ""}},
                {Folder{"b", "B", {Snippet{"b1", "", "", ""}}, {}}}},
         Folder{"e", "Leer", {}, {}},
         Folder{"c", "C & D", {Snippet{"c1", "c_eins", "", ""}, Snippet{"c1", "c2", "", ""}}, {}}}};
    Lines lines;
    // The third argument is the level at which the submenu itself sits. Its entries then fall on
    // the last level, and no deep chain is needed to get there.
    render(build_folder_submenu(*app, last, kMaxMenuDepth - 1).items, lines);
    // b1 has no name, so its text ends with the separator after its path. The folder without
    // snippets leaves no trace, and the path starts below the folder shown, so "Last" is not in
    // it.
    EXPECT_EQ(lines, (Lines{"snip:b1 'A / B / '", "snip:a1 'A / a-eins'", "snip:c1 'C & D / c_eins'",
                            "snip:c1 'C & D / c2'", "---", "snip:own 'Eigen'"}));

    // Subfolders without a snippet anywhere below leave an empty last level; it says so.
    const Folder hollow{"h", "Hohl", {}, {Folder{"e", "Leer", {}, {Folder{"x", "X", {}, {}}}}}};
    // render() appends, so the lines of the folder before have to go first.
    lines.clear();
    render(build_folder_submenu(*app, hollow, kMaxMenuDepth - 1).items, lines);
    EXPECT_EQ(lines, (Lines{"(off) '(leer)'"}));
  }
}

TEST_F(TrayMenu, EverySnippetOfADeepLibraryStaysInTheMenuWithinTheDepthLimit) {
  // Deeper than the reader's own limit allows folders to nest, next to a shallow folder.
  constexpr int kDepth = 60;
  set_state("t", "offline", {folder_chain(kDepth), Folder{"x", "Flach", {Snippet{"x1", "x", "", ""}}, {}}});
  const Menu menu = build_tray_menu(*app);
  // Equal, not just at most: folders must be folded only when the levels are used up.
  EXPECT_EQ(menu_depth(menu), kMaxMenuDepth);

  std::vector<std::pair<std::string, std::string>> items;
  collect_items(menu, items);
  // The last level lists the chain below it, innermost first as the submenus would, then the outer folders'
  // own snippets follow as each submenu ends.
  std::vector<std::pair<std::string, std::string>> expected;
  // paths[n] is the prefix for the snippet of folder n. The entry before kMaxMenuDepth stays
  // empty, so the first folded folder starts the path: with a limit of 5, paths[6] would be "F5 /
  // F6 / ".
  std::vector<std::string> paths(kDepth + 1);
  for (int n = kMaxMenuDepth; n <= kDepth; ++n) paths[n] = paths[n - 1] + "F" + std::to_string(n) + " / ";
  for (int n = kDepth; n >= kMaxMenuDepth; --n)
    expected.emplace_back("snip:s" + std::to_string(n), paths[n] + "n" + std::to_string(n));
  // These folders are still submenus of their own, so their snippets carry no path.
  for (int n = kMaxMenuDepth - 1; n >= 1; --n)
    expected.emplace_back("snip:s" + std::to_string(n), "n" + std::to_string(n));
  expected.emplace_back("snip:x1", "x");
  expected.emplace_back("open",
                        "Fenster \xC3\xB6"
                        "ffnen");
  // The pin and autostart entries are missing between these because collect_items() passes over
  // ticked ones, and the offline line because it has no id.
  expected.emplace_back("refresh", "Aktualisieren");
  expected.emplace_back("quit", "Beenden");
  EXPECT_EQ(items, expected);
}

TEST_F(TrayMenu, TicksFollowPinnedAndStartAtLogIn) {
  set_state("t", "ok", {});
  app->state.config.with([](Config& c) { c.pinned = true; });
  mp.set_autostart_enabled(true);
  EXPECT_EQ(render(build_tray_menu(*app)), concat({kNoSnippets}, tail(true, true)));

  // When the autostart state can't be read, the entry shows no tick, although it was switched on
  // above. The rest of the menu is built as usual.
  mp.inject_failure(platform::MemoryAutostart::Failure::is_enabled);
  EXPECT_EQ(render(build_tray_menu(*app)), concat({kNoSnippets}, tail(true, false)));
}

TEST_F(TrayMenu, RefreshOnTheMainThreadRebuildsAtOnce) {
  ASSERT_TRUE(mp.shell.create_tray_icon(
      platform::TrayIconSpec{std::string(kTrayId), {}, true, "Schnipselhort", {}, true, {}}));
  set_state("t", "ok", kTwoFolders);
  refresh_tray(*app);
  // The first menu is the empty one the icon was created with, the second comes from the refresh.
  // No posted task had to be run for it.
  ASSERT_EQ(mp.tray_menus().size(), 2u);
  EXPECT_EQ(render(mp.tray_icon()->menu), concat(kTwoFolderLines, tail()));
}

TEST_F(TrayMenu, RefreshFromAnotherThreadIsPostedToTheMainThread) {
  ASSERT_TRUE(mp.shell.create_tray_icon(
      platform::TrayIconSpec{std::string(kTrayId), {}, true, "Schnipselhort", {}, true, {}}));
  set_state("t", "offline", {});
  // The lambda holds its own copy of the shared pointer. The join makes sure that the thread has
  // ended before the menus are counted, so the count below does not depend on timing.
  std::thread([app = app] { refresh_tray(*app); }).join();
  EXPECT_EQ(mp.tray_menus().size(), 1u);  // not yet

  // The posted task holds the application, and builds from the state as it is when it runs.
  set_state("t", "ok", kTwoFolders);
  // Exactly one task was waiting. The menu it builds has the folders and no offline line, which
  // were set only after the refresh had been asked for.
  EXPECT_EQ(mp.run_posted_tasks(), 1);
  ASSERT_EQ(mp.tray_menus().size(), 2u);
  EXPECT_EQ(render(mp.tray_icon()->menu), concat(kTwoFolderLines, tail()));
}

TEST_F(TrayMenu, AMissingIconOrAFailedHandOverChangesNothing) {
  set_state("t", "ok", kTwoFolders);
  rebuild_tray_menu(*app);  // no icon yet
  EXPECT_TRUE(mp.tray_menus().empty());

  ASSERT_TRUE(mp.shell.create_tray_icon(
      platform::TrayIconSpec{std::string(kTrayId), {}, true, "Schnipselhort", {}, true, {}}));
  // From here on the count stays at the one menu given when the icon was created. Neither failure
  // is reported to the caller; the old menu just stays in place.
  mp.inject_failure(platform::MemoryShell::Failure::tray_set_menu);
  rebuild_tray_menu(*app);
  EXPECT_EQ(mp.tray_menus().size(), 1u);
  mp.inject_failure(platform::MemoryShell::Failure::post_to_main_thread);
  refresh_tray(*app);
  EXPECT_EQ(mp.tray_menus().size(), 1u);
}

}  // namespace
}  // namespace sh
