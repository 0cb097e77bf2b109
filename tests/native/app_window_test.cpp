// The main window: revealing, pinning, closing and a second launch.
#include <gtest/gtest.h>

#include <thread>

#include "app/window.h"
#include "app_fixture.h"

namespace sh::test {
namespace {

using platform::MemoryWindow;
using platform::RecordedEvent;
using platform::WindowEventKind;
using Requests = std::vector<std::string>;

class Window : public AppTest {};

TEST_F(Window, RevealUnhidesRestoresShowsAndFocuses) {
  // Hidden, minimized and with the whole app hidden: each part of revealing has something to undo.
  platform_.set_window("main", {.visible = false, .focused = false, .minimized = true});
  ASSERT_TRUE(platform_.shell.hide_app().ok());
  // Drops the hide_app call from the log so that the comparison sees the reveal alone.
  platform_.clear_requests();

  reveal_main_window(*app_);

  EXPECT_EQ(platform_.requests(),
            (Requests{"show_app", "unminimize_window main", "show_window main", "focus_window main"}));
  auto w = *platform_.window("main");
  EXPECT_TRUE(w.visible && w.focused && !w.minimized);
  EXPECT_FALSE(platform_.app_hidden());
}

TEST_F(Window, RevealGoesOnPastFailuresAndWithoutAWindowOnlyUnhides) {
  using F = platform::MemoryShell::Failure;
  // With all four operations failing, the log still lists all four: a failed step is passed over,
  // not taken as a reason to stop.
  for (F op : {F::app_show, F::window_unminimize, F::window_show, F::window_focus})
    platform_.inject_failure(op);
  reveal_main_window(*app_);
  EXPECT_EQ(platform_.requests(),
            (Requests{"show_app", "unminimize_window main", "show_window main", "focus_window main"}));

  platform_.remove_window("main");
  platform_.clear_requests();
  reveal_main_window(*app_);
  // Without the window this adds no request, so the log still holds just the one from revealing.
  apply_pinned(*app_, true);
  EXPECT_EQ(platform_.requests(), Requests{"show_app"});
}

TEST_F(Window, ApplyPinnedSetsBothPropertiesEitherWay) {
  apply_pinned(*app_, true);
  EXPECT_TRUE(platform_.window("main")->on_top && platform_.window("main")->all_workspaces);
  // Makes the first of the two property changes fail; the workspace check below shows that the
  // second still ran.
  platform_.inject_failure(platform::MemoryShell::Failure::window_on_top);
  apply_pinned(*app_, false);
  EXPECT_FALSE(platform_.window("main")->all_workspaces) << "a failed step does not stop the next";
  EXPECT_FALSE(platform_.window("main")->visible) << "pinning alone shows nothing";
}

TEST_F(Window, PinningAHiddenWindowShowsItAndUnpinningLeavesItShown) {
  set_pinned(*app_, true);
  auto w = *platform_.window("main");
  EXPECT_TRUE(w.visible && w.focused && w.on_top && w.all_workspaces);
  EXPECT_TRUE(app_->state.config.get().pinned);

  // Empties the event record as well: the first call announced "true", yet only "false" is
  // expected below.
  platform_.clear_requests();
  set_pinned(*app_, false);
  // w is a copy taken before unpinning, so it has to be read again.
  w = *platform_.window("main");
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.on_top || w.all_workspaces);
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"pinned", "false"}}));
  EXPECT_NE(read_file(config_file()).find("\"pinned\": false"), std::string::npos);
  // The menu is rebuilt last, once the new value has been stored and announced.
  EXPECT_EQ(platform_.requests().back(), "set_tray_menu main-tray");
  for (const auto& r : platform_.requests()) EXPECT_NE(r, "show_window main") << "unpinning reveals nothing";
}

TEST_F(Window, SetPinnedRunsEveryStepAgainForTheSameValue) {
  set_pinned(*app_, true);
  platform_.set_window("main", {.visible = false});
  // With the file gone and the window hidden, their return proves that saving and showing ran
  // again, with no shortcut for an unchanged value.
  std::filesystem::remove(config_file());
  platform_.clear_requests();

  set_pinned(*app_, true);

  EXPECT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_TRUE(platform_.window("main")->visible);
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"pinned", "true"}}));
  EXPECT_TRUE(has_request("set_tray_menu main-tray"));
}

TEST_F(Window, SetPinnedWithoutWindowStillStoresAnnouncesAndRebuilds) {
  platform_.remove_window("main");
  // A failing emit is still logged as a request, so the test can see both the attempt and the menu
  // step that follows it.
  platform_.inject_failure(platform::MemoryShell::Failure::emit);
  set_pinned(*app_, true);
  EXPECT_TRUE(app_->state.config.get().pinned);
  EXPECT_NE(read_file(config_file()).find("\"pinned\": true"), std::string::npos);
  EXPECT_TRUE(has_request("emit pinned true"));
  EXPECT_TRUE(has_request("set_tray_menu main-tray"));
}

TEST_F(Window, CloseRequestIsCancelledAndTheWindowHidden) {
  platform_.set_window("main", {.visible = true, .focused = true});
  handle_window_event(*app_, "main", WindowEventKind::close_requested);
  // The close is cancelled first, then the window hidden. Without the cancel the window would be
  // destroyed and could not be revealed later.
  EXPECT_EQ(platform_.requests(), (Requests{"cancel_close main", "hide_window main"}));
  EXPECT_FALSE(platform_.window("main")->visible);
  EXPECT_TRUE(platform_.window("main").has_value());

  platform_.clear_requests();
  // Other window events must not cause any platform request.
  handle_window_event(*app_, "main", WindowEventKind::other);
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(Window, SecondLaunchFromAnotherThreadRevealsOnTheMainThread) {
  // join() makes sure the handler has finished, so the hidden window below is not just a matter of
  // timing.
  std::thread([&] { handle_second_instance(*app_, {"--egal", "x"}, "/tmp"); }).join();
  EXPECT_FALSE(platform_.window("main")->visible) << "nothing happens off the main thread";
  // Exactly one task was posted. It runs here on the test's own thread, which plays the main
  // thread.
  EXPECT_EQ(platform_.run_posted_tasks(), 1);
  auto w = *platform_.window("main");
  EXPECT_TRUE(w.visible && w.focused);
}

}  // namespace
}  // namespace sh::test
