// Inserting a snippet: what is hidden, how long the paste thread waits, and when the program comes back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window.h"
#include "base/json_string.h"
#include "insertion/clipboard.h"
#include "insertion/paste.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh {
namespace {

using namespace std::chrono_literals;
using platform::MemoryPlatform;
using platform::MemoryShell;
using F = MemoryShell::Failure;
using platform::MemoryWindow;
using platform::RecordedEvent;
using Clock = MemoryPlatform::Clock;

const std::vector<std::string> kSettingsCommand = {
    "open", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
const std::string kSpawnSettings = "spawn " + kSettingsCommand[0] + " " + kSettingsCommand[1];

class Insertion : public ::testing::Test {
 protected:
  // Every test lets the paste thread end on its own before the fixture stops it.
  void TearDown() override { EXPECT_TRUE(wait_for_paste_thread()); }

  bool wait_for_paste_thread() {
    return mp.wait_until([&] { return app->workers.running() == 0; }, 5s);
  }
  bool has_request(const std::string& request) const {
    auto r = mp.requests();
    return std::find(r.begin(), r.end(), request) != r.end();
  }

  test::TempDir dir;
  MemoryPlatform mp{dir.path()};
  std::shared_ptr<App> app =
      std::make_shared<App>(mp.platform(), "https://example.test", HttpClientFactory{});
};

struct OutcomeCase {
  const char* name;
  bool from_window;
  bool pinned;
  std::optional<MemoryWindow> window;           // none: there is no main window
  std::optional<MemoryShell::Failure> failure;  // an operation made to fail
  std::vector<std::string> hiding;  // the hide requests between the permission check and the chord
  std::chrono::milliseconds wait;
  bool unhide;
};

TEST_F(Insertion, OutcomeBySituation) {
  const MemoryWindow focused{.visible = true, .focused = true};
  const MemoryWindow visible{.visible = true, .focused = false};
  const MemoryWindow hidden{};
  const std::vector<std::string> both = {"hide_window main", "hide_app"};
  const std::vector<std::string> app_only = {"hide_app"};

  const OutcomeCase cases[] = {
      {"window, not pinned", true, false, focused, std::nullopt, both, 300ms, false},
      {"window, not pinned, window not focused", true, false, visible, std::nullopt, both, 300ms, false},
      {"window, pinned, visible", true, true, focused, std::nullopt, app_only, 300ms, true},
      {"window, pinned, not visible", true, true, hidden, std::nullopt, app_only, 300ms, false},
      {"window, no main window", true, false, std::nullopt, std::nullopt, app_only, 300ms, false},
      {"menu, focused, not pinned", false, false, focused, std::nullopt, both, 300ms, false},
      {"menu, focused, pinned", false, true, focused, std::nullopt, app_only, 300ms, true},
      {"menu, not focused", false, false, visible, std::nullopt, {}, 120ms, false},
      {"menu, not focused, pinned", false, true, visible, std::nullopt, {}, 120ms, false},
      {"menu, no main window", false, false, std::nullopt, std::nullopt, {}, 120ms, false},
      {"menu, focus query fails", false, false, focused, F::window_is_focused, {}, 120ms, false},
      {"window, pinned, visibility query fails", true, true, focused, F::window_is_visible, app_only, 300ms,
       false},
      {"window, hiding fails", true, false, focused, F::app_hide, both, 300ms, false},
      {"window, pinned, un-hide cannot be posted", true, true, focused, F::post_to_main_thread, app_only,
       300ms, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.window) {
      mp.set_window("main", *c.window);
    } else {
      mp.remove_window("main");
    }
    if (c.failure) mp.inject_failure(*c.failure);
    mp.clear_requests();
    std::size_t chords_before = mp.paste_chords().size();

    auto start = Clock::now();
    ASSERT_TRUE(paste_snippet(*app, "<b>x</b>", "x", c.from_window, c.pinned).ok());

    // Everything but the keystroke and the un-hide happens before paste_snippet returns.
    // With nothing hidden the window that holds the focus now receives the chord, so it is asked here; else
    // once the program is out of the way.
    const bool hid = !c.hiding.empty();
    std::vector<std::string> expected = {"pasteboard.write_html", "keys.permitted?"};
    if (!hid) expected.push_back("keys.target?");
    expected.insert(expected.end(), c.hiding.begin(), c.hiding.end());
    std::vector<std::string> requests = mp.requests();
    // On a machine busy enough to hold this thread past the paste thread's wait, the keystroke may have
    // followed already.
    if (Clock::now() - start >= c.wait) requests.resize(std::min(requests.size(), expected.size()));
    EXPECT_EQ(requests, expected);
    if (c.window) {
      EXPECT_EQ(mp.window("main")->visible, c.window->visible && !has_request("hide_window main"));
    }

    ASSERT_TRUE(mp.wait_until([&] { return mp.paste_chords().size() > chords_before; }));
    auto chord = mp.paste_chords().back();
    EXPECT_GE(chord - start, c.wait);

    std::optional<Clock::time_point> unhidden;
    if (c.unhide) {
      ASSERT_TRUE(mp.wait_until([&] { return has_request("unhide_app_without_activation"); }));
      unhidden = Clock::now();
      EXPECT_GE(*unhidden - chord, 250ms);
    }
    ASSERT_TRUE(wait_for_paste_thread());

    if (hid) expected.push_back("keys.target?");
    expected.push_back("keys.paste");
    if (c.unhide) expected.push_back("unhide_app_without_activation");
    EXPECT_EQ(mp.requests(), expected);
    EXPECT_EQ(mp.paste_chords().size(), chords_before + 1);
    if (c.failure != F::app_hide) {
      EXPECT_EQ(mp.app_hidden(), !c.hiding.empty() && !c.unhide);
    }

    if (c.failure) mp.clear_failure(*c.failure);
    // The next case starts with the program shown again.
    if (mp.app_hidden()) {
      ASSERT_TRUE(mp.shell.show_app().ok());
    }
  }
}

TEST_F(Insertion, MissingPermissionOpensTheSettingsAndKeepsTheSnippetOnTheClipboard) {
  mp.set_window("main", {.visible = true, .focused = true});
  mp.set_keys_permitted(false);

  for (int attempt = 0; attempt < 2; ++attempt) {
    Status status = paste_snippet(*app, "<i>hallo</i>", "hallo", true, false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message,
              "Bitte erlaube „Schnipselhort“ unter Systemeinstellungen → Datenschutz & Sicherheit → "
              "Bedienungshilfen. Der Text liegt bereits in der Zwischenablage (⌘V).");
  }
  EXPECT_EQ(mp.pasteboard(),
            (platform::PasteboardContents{true, build_html_document("<i>hallo</i>", "hallo"), "hallo"}));
  // The permission is asked and the settings open at every attempt; nothing is hidden, no thread is started.
  const std::vector<std::string> once = {"pasteboard.write_html", "keys.permitted?", kSpawnSettings};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(mp.requests(), twice);
  EXPECT_EQ(mp.spawned(), (std::vector<std::vector<std::string>>{kSettingsCommand, kSettingsCommand}));
  EXPECT_EQ(app->workers.running(), 0);
  EXPECT_TRUE(mp.window("main")->visible);
  EXPECT_FALSE(mp.app_hidden());
}

TEST_F(Insertion, SettingsThatCannotBeOpenedStillGiveTheHint) {
  mp.set_keys_permitted(false);
  mp.inject_failure(platform::MemoryProcess::Failure::spawn);
  Status status = paste_snippet(*app, "", "x", false, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, platform::kAccessibilityHint);
}

TEST_F(Insertion, ClipboardFailureEndsBeforeThePermissionIsAsked) {
  mp.set_window("main", {.visible = true, .focused = true});
  using P = platform::MemoryPasteboard::Failure;
  for (P failure : {P::unavailable, P::html, P::text}) {
    SCOPED_TRACE(static_cast<int>(failure));
    mp.set_keys_permitted(false);
    mp.inject_failure(failure);
    mp.clear_requests();
    Status status = paste_snippet(*app, "<b>x</b>", "x", true, false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, failure == P::unavailable ? platform::kPasteboardUnavailable
                                                                : platform::kPasteboardWriteFailed);
    EXPECT_EQ(mp.requests(), std::vector<std::string>{"pasteboard.write_html"});
    EXPECT_TRUE(mp.spawned().empty());
    mp.clear_failure(failure);
  }
  EXPECT_EQ(app->workers.running(), 0);
  EXPECT_FALSE(mp.app_hidden());
}

// No window holds the focus to receive the chord (on Linux: a native Wayland window, which XTest keys never
// reach). No keys are sent; the user is told to paste by hand, the snippet being on the clipboard.
TEST_F(Insertion, WithoutAWindowToReceiveTheChordNothingIsPostedAndTheUserIsTold) {
  const std::string hint(platform::MemoryKeyboard::kNoTargetHint);
  const auto snippet = platform::PasteboardContents{true, build_html_document("<b>x</b>", "x"), "x"};

  // From the menu with the window in the background nothing is hidden: the insertion itself fails, and the
  // caller reports it.
  mp.set_window("main", {.visible = true, .focused = false});
  mp.set_paste_target(false);
  Status status = paste_snippet(*app, "<b>x</b>", "x", false, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, hint);
  EXPECT_EQ(mp.requests(),
            (std::vector<std::string>{"pasteboard.write_html", "keys.permitted?", "keys.target?"}));
  EXPECT_EQ(mp.pasteboard(), snippet);
  EXPECT_EQ(app->workers.running(), 0);
  EXPECT_TRUE(mp.events().empty());

  // From the window the program hides first; the paste thread finds no target, posts nothing, and the page
  // gets the hint while the window comes forward to show it.
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "not pinned");
    mp.set_window("main", {.visible = true, .focused = true});
    mp.clear_requests();
    ASSERT_TRUE(paste_snippet(*app, "<b>x</b>", "x", true, pinned).ok());
    ASSERT_TRUE(mp.wait_until([&] { return has_request("focus_window main"); }));
    ASSERT_TRUE(wait_for_paste_thread());
    EXPECT_TRUE(mp.paste_chords().empty());
    EXPECT_EQ(mp.events(), (std::vector<RecordedEvent>{{"paste-error", json_string(hint)}}));
    EXPECT_FALSE(mp.app_hidden());
    EXPECT_TRUE(mp.window("main")->visible);
    EXPECT_TRUE(has_request("keys.target?"));
    EXPECT_FALSE(has_request("keys.paste"));
    EXPECT_EQ(mp.pasteboard(), snippet);
  }
}

// A keyboard that has no keys to make the chord from: after the paste thread's wait the user is told to paste
// by hand, whether the program hid itself or not.
TEST_F(Insertion, WithoutKeysForTheChordTheUserIsTold) {
  const std::string hint(platform::MemoryKeyboard::kNoTargetHint);
  mp.set_chord_keys(false);
  for (bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "window focused" : "window in the background");
    mp.set_window("main", {.visible = false, .focused = focused});
    mp.clear_requests();
    ASSERT_TRUE(paste_snippet(*app, "<b>x</b>", "x", false, false).ok());
    ASSERT_TRUE(wait_for_paste_thread());
    ASSERT_TRUE(mp.wait_until([&] { return !mp.events().empty(); }));
    EXPECT_EQ(mp.events(), (std::vector<RecordedEvent>{{"paste-error", json_string(hint)}}));
    EXPECT_TRUE(mp.window("main")->visible);
    EXPECT_TRUE(mp.paste_chords().empty());
    EXPECT_EQ(mp.pasteboard()->text, "x");
  }
}

TEST_F(Insertion, QuickSuccessionPostsOneChordEach) {
  mp.set_window("main", {.visible = true, .focused = false});
  ASSERT_TRUE(paste_snippet(*app, "", "a", false, false).ok());
  ASSERT_TRUE(paste_snippet(*app, "", "b", false, false).ok());
  ASSERT_TRUE(mp.wait_until([&] { return mp.paste_chords().size() == 2; }));
  EXPECT_EQ(mp.pasteboard()->text, "b");
}

TEST_F(Insertion, UnhideDoesNothingOffTheMainThread) {
  std::thread([&] { unhide_without_activation(app->platform.shell); }).join();
  EXPECT_TRUE(mp.requests().empty());
  unhide_without_activation(app->platform.shell);
  EXPECT_EQ(mp.requests(), std::vector<std::string>{"unhide_app_without_activation"});
}

TEST(InsertionDeathTest, APasteThreadThatCannotBeStartedIsFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space beyond any small limit";
#endif
  // A paste thread that cannot be started ends the program with its message. An address-space limit just
  // above what the process uses leaves no room for the new thread's stack.
  test::TempDir dir;
  MemoryPlatform mp{dir.path()};
  App app(mp.platform(), "https://example.test", HttpClientFactory{});
  mp.set_window("main", {.visible = true, .focused = false});
  auto no_room_for_a_thread = [] {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (1 << 20);
    ::setrlimit(RLIMIT_AS, &limit);
  };
  EXPECT_DEATH(
      {
        no_room_for_a_thread();
        (void)paste_snippet(app, "", "x", false, false);
      },
      "failed to spawn thread");
}

}  // namespace
}  // namespace sh
