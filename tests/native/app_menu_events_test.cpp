// Clicks in the status-bar menu, and the search for a snippet by its id.
#include <gtest/gtest.h>

#include <chrono>

#include "app/menu_events.h"
#include "app_fixture.h"

namespace sh::test {
namespace {

using platform::RecordedEvent;

// Feeds menu item ids to handle_menu_event and checks the settings, windows, clipboard, key
// presses and events that follow. Fixed ids such as "open" and "pin" run a command, while "snip:"
// followed by an id looks up a snippet in the cached library through find_snippet and inserts it.
// When an insertion fails there is no caller to answer, so the error goes to the page as an event
// and the window comes forward. Test snippets carry their HTML inside their text, so either one
// shows which snippet was found.
Snippet snip(std::string id, std::string html) {
  return Snippet{id, "Name " + id, html, "text of " + html};
}

class MenuEvents : public AppTest {
 protected:
  // A wait that succeeds also clears the pending wake-up, so a second poll straight after it
  // returns false.
  bool wake_pending() { return app_->state.sync_wake.wait_for(std::chrono::milliseconds(0)); }
};

TEST(FindSnippet, SearchesDepthFirstOwnSnippetsBeforeSubfolders) {
  // "dup" exists twice on purpose, in the subfolder a1 and in the later folder b, and "tief" sits
  // two levels below c. One snippet has an empty id.
  const std::vector<Folder> folders = {
      Folder{
          "a", "A", {snip("x", "a-x")}, {Folder{"a1", "A1", {snip("dup", "a1-dup"), snip("", "leer")}, {}}}},
      Folder{"b", "B", {snip("dup", "b-dup"), snip("deep", "b-deep")}, {}},
      Folder{"c", "C", {}, {Folder{"c1", "C1", {}, {Folder{"c2", "C2", {snip("tief", "c2-tief")}, {}}}}}},
  };
  struct Case {
    std::string id;
    std::optional<std::string> html;
  };
  // Ids are compared exactly: neither a different case nor a trailing blank is forgiven, and an
  // empty id finds the snippet that has one.
  const std::vector<Case> cases = {
      {"x", "a-x"},
      {"dup", "a1-dup"},  // the subfolder of an earlier folder comes before a later
                          // sibling
      {"deep", "b-deep"},
      {"tief", "c2-tief"},
      {"", "leer"},
      {"X", std::nullopt},
      {"dup ", std::nullopt},
      {"a", std::nullopt},  // folder ids are no snippet ids
  };
  for (const auto& c : cases) {
    auto found = find_snippet(folders, c.id);
    // This has to stop the test on a mismatch, because both values are read below.
    ASSERT_EQ(found.has_value(), c.html.has_value()) << c.id;
    if (found) {
      EXPECT_EQ(found->html, *c.html);
      EXPECT_EQ(found->text, "text of " + *c.html);
    }
  }
  // Own snippets of a folder win over those of its subfolders.
  EXPECT_EQ(
      find_snippet({Folder{"p", "P", {snip("s", "own")}, {Folder{"k", "K", {snip("s", "sub")}, {}}}}}, "s")
          ->html,
      "own");
  // With no folders even the empty id finds nothing.
  EXPECT_FALSE(find_snippet({}, ""));
}

TEST_F(MenuEvents, IdsMatchExactlyAndUnknownOnesDoNothing) {
  // The cache holds a snippet "x", so "Snip:x" or "snipX" would insert it if the prefix were
  // matched loosely.
  app_->state.cache.set(Cache{"v", {Folder{"f", "F", {snip("x", "x")}, {}}}});
  for (std::string id : {"Open", "QUIT", "snip", "snipX", "Snip:x", "", "pin ", "refresh\n", "autostartx"}) {
    handle_menu_event(*app_, id);
  }
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_FALSE(wake_pending());
  EXPECT_FALSE(app_->state.config.get().pinned);
}

TEST_F(MenuEvents, OpenQuitAndRefresh) {
  handle_menu_event(*app_, "open");
  EXPECT_TRUE(platform_.window("main")->visible);
  handle_menu_event(*app_, "refresh");
  // The second click comes before anything has waited, so the two requests merge into a single
  // wake-up.
  handle_menu_event(*app_, "refresh");
  EXPECT_TRUE(wake_pending());
  EXPECT_FALSE(wake_pending()) << "wake-ups before a wait count as one";
  handle_menu_event(*app_, "quit");
  EXPECT_EQ(platform_.exit_code(), 0);
}

TEST_F(MenuEvents, PinTogglesTheStoredSetting) {
  handle_menu_event(*app_, "pin");
  EXPECT_TRUE(app_->state.config.get().pinned);
  EXPECT_TRUE(platform_.window("main")->on_top);
  // The click turns the stored value around: the first one makes it true, the second false, and
  // the window and the events follow each time.
  handle_menu_event(*app_, "pin");
  EXPECT_FALSE(app_->state.config.get().pinned);
  EXPECT_FALSE(platform_.window("main")->on_top);
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"pinned", "true"}, {"pinned", "false"}}));
}

TEST_F(MenuEvents, AutostartSwitchesAndAlwaysRebuildsTheMenu) {
  handle_menu_event(*app_, "autostart");
  EXPECT_TRUE(platform_.autostart_enabled());
  handle_menu_event(*app_, "autostart");
  EXPECT_FALSE(platform_.autostart_enabled());

  // A failed query counts as off: the click turns it on.
  platform_.set_autostart_enabled(true);
  // Autostart is really on here. With a working query the click would turn it off, so a request to
  // enable can only come from the failed query.
  platform_.inject_failure(platform::MemoryAutostart::Failure::is_enabled);
  platform_.clear_requests();
  handle_menu_event(*app_, "autostart");
  EXPECT_TRUE(has_request("autostart.enable"));

  platform_.inject_failure(platform::MemoryAutostart::Failure::enable);
  // Clearing the record first makes sure that the menu request found below belongs to the failed
  // click.
  platform_.clear_requests();
  handle_menu_event(*app_, "autostart");
  EXPECT_TRUE(has_request("set_tray_menu main-tray")) << "rebuilt also after a failed change";
}

TEST_F(MenuEvents, ASnippetItemInsertsTheSnippetFromTheCache) {
  // The snippet lies in a subfolder and shares its id with a fixed menu item, so only the prefix
  // keeps the two apart.
  app_->state.cache.set(
      Cache{"v", {Folder{"f", "F", {}, {Folder{"g", "G", {snip("open", "<b>o</b>")}, {}}}}}});
  handle_menu_event(*app_, "snip:open");  // a snippet whose id happens to be "open"
  EXPECT_EQ(platform_.pasteboard()->text, "text of <b>o</b>");
  EXPECT_FALSE(platform_.app_hidden()) << "the window had no focus, so nothing hides";
  EXPECT_FALSE(platform_.window("main")->visible);
  // The keys may be posted after the handler has returned, so the test waits for them.
  EXPECT_TRUE(platform_.wait_until([&] { return platform_.paste_chords().size() == 1; }));
}

TEST_F(MenuEvents, AnEmptySnippetIdIsSearchedToo) {
  app_->state.cache.set(Cache{"v", {Folder{"f", "F", {snip("", "leer")}, {}}}});
  // Nothing follows the prefix, and that is still a valid id, the empty one.
  handle_menu_event(*app_, "snip:");
  // Stops here if nothing was copied, because the next line reads the contents.
  ASSERT_TRUE(platform_.pasteboard());
  EXPECT_EQ(platform_.pasteboard()->text, "text of leer");
  EXPECT_TRUE(platform_.wait_until([&] { return platform_.paste_chords().size() == 1; }));
}

TEST_F(MenuEvents, AVanishedSnippetIsIgnoredSilently) {
  app_->state.cache.set(Cache{"v", {Folder{"f", "F", {snip("x", "x")}, {}}}});
  // The menu can still show a snippet that the cache no longer has. Such a click causes no request
  // and no message.
  handle_menu_event(*app_, "snip:y");
  EXPECT_TRUE(platform_.requests().empty());
  EXPECT_TRUE(platform_.events().empty());
}

TEST_F(MenuEvents, AFailedInsertionIsReportedToThePageAndShowsTheWindow) {
  app_->state.cache.set(Cache{"v", {Folder{"f", "F", {snip("x", "x")}, {}}}});
  // Without the permission the insertion gets as far as the clipboard and then fails, so the user
  // can still paste by hand.
  platform_.set_keys_permitted(false);
  handle_menu_event(*app_, "snip:x");

  auto events = platform_.events();
  // The size has to be certain before the first event is read.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "paste-error");
  // The payload begins and ends with a quote because it is a JSON string and not the bare message.
  EXPECT_TRUE(events[0].payload.starts_with("\"Bitte erlaube „Schnipselhort“")) << events[0].payload;
  EXPECT_TRUE(events[0].payload.ends_with("(⌘V).\"")) << events[0].payload;
  EXPECT_EQ(platform_.spawned().size(), 1u) << "the settings page opens";
  // The hint is shown on the page, so the window has to come forward for the user to see it.
  EXPECT_TRUE(platform_.window("main")->visible);
  EXPECT_EQ(platform_.pasteboard()->text, "text of x");

  // The error text travels as a JSON string, whatever it holds.
  platform_.set_keys_permitted(true);
  platform_.inject_failure(platform::MemoryPasteboard::Failure::unavailable);
  // Removes the earlier paste-error as well, so the list below holds only the new one.
  platform_.clear_requests();
  handle_menu_event(*app_, "snip:x");
  // Wrapping the text in quotes is enough for the comparison only while the message holds nothing
  // that JSON has to escape.
  std::string expected = "\"" + std::string(platform::kPasteboardUnavailable) + "\"";
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"paste-error", expected}}));

  // No window holds the focus to receive the chord: no keys, the hint to paste by hand, the window forward.
  platform_.clear_failure(platform::MemoryPasteboard::Failure::unavailable);
  platform_.clear_requests();
  // Hides the window that the first failure brought forward, so that finding it visible below is
  // the work of this click.
  platform_.set_window("main", {.visible = false, .focused = false});
  platform_.set_paste_target(false);
  handle_menu_event(*app_, "snip:x");
  expected = "\"" + std::string(platform::MemoryKeyboard::kNoTargetHint) + "\"";
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"paste-error", expected}}));
  EXPECT_TRUE(platform_.window("main")->visible);
  // The clipboard is filled before the missing target is noticed, which is what makes pasting by
  // hand possible.
  EXPECT_EQ(platform_.pasteboard()->text, "text of x");
  EXPECT_TRUE(platform_.paste_chords().empty());
}

}  // namespace
}  // namespace sh::test
