// Quitting while the program's own threads are busy: a download under way, a paste waiting for its moment,
// a later launch handing itself over. Nothing of the program may run on once the event loop has ended, and
// nothing may wait for the network. These cases also run in the sanitizer builds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/run.h"
#include "app/window.h"
#include "insertion/paste.h"
#include "library/http_client.h"
#include "library/sync.h"
#include "platform/memory/memory_platform.h"
#include "sync_test_support.h"
#include "temp_dir.h"

namespace sh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::MemoryPlatform;

class Quit : public ::testing::Test {
 protected:
  void sign_in() {
    app->state.config.with([&](Config& config) {
      config.server = server.base();
      config.token = "tok-quit";
    });
  }
  bool has_request(const std::string& request) const {
    auto r = mp.requests();
    return std::find(r.begin(), r.end(), request) != r.end();
  }

  test::TempDir dir;
  MemoryPlatform mp{dir.path()};
  test::TestServer server;
  std::shared_ptr<App> app =
      std::make_shared<App>(mp.platform(), "https://default.example", default_http_client_factory());
};

TEST_F(Quit, DuringADownloadAbandonsItAndReportsNothing) {
  sign_in();
  server.on_get([this](const httplib::Request&, httplib::Response& res) {
    server.wait_for_release();  // a server that does not answer while the program quits
    res.set_content(R"({"version":"v1","folders":[]})", "application/json");
  });
  ASSERT_TRUE(start_sync_loop(*app).ok());
  ASSERT_TRUE(server.wait_for_count(1));

  auto start = Clock::now();
  stop_background(*app);
  // The download's own time-out is 20 s; quitting does not wait for it, nor for the server.
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(app->workers.running(), 0);
  server.release();

  EXPECT_EQ(app->state.sync_status.get(), "") << "an abandoned pass reports no status";
  EXPECT_EQ(app->state.cache.get().version, "");
  EXPECT_TRUE(mp.requests().empty()) << "no event, no menu rebuild";
  // A wake-up after the quit starts nothing.
  app->state.sync_wake.wake_one();
  EXPECT_FALSE(server.wait_for_count(2, 200ms));
  EXPECT_FALSE(start_sync_loop(*app).ok());
}

TEST_F(Quit, DuringThePasteWaitPostsNoKeystroke) {
  struct Case {
    const char* name;
    bool pinned;
    std::chrono::milliseconds quit_after;  // after paste_snippet returned
    bool chord;
  } cases[] = {
      {"before the chord", false, 0ms, false},
      // Pinned and visible: after the chord the thread waits 250 ms more before the program comes back.
      {"before the un-hide", true, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPlatform own{dir.path()};
    auto pasting = std::make_shared<App>(own.platform(), "https://default.example", HttpClientFactory{});
    own.set_window(std::string(kMainWindow), {.visible = true, .focused = true});
    ASSERT_TRUE(paste_snippet(*pasting, "<b>x</b>", "x", /*from_window=*/true, c.pinned).ok());
    std::this_thread::sleep_for(c.quit_after);
    stop_background(*pasting);
    EXPECT_EQ(pasting->workers.running(), 0);
    EXPECT_EQ(own.paste_chords().size(), c.chord ? 1u : 0u);
    // Nothing was left posted for the main thread either.
    own.wait_until([] { return false; }, 50ms);
    auto requests = own.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "unhide_app_without_activation"), 0);
  }
}

TEST_F(Quit, AfterTheChordSkipsOnlyTheUnhide) {
  mp.set_window(std::string(kMainWindow), {.visible = true, .focused = true});
  ASSERT_TRUE(paste_snippet(*app, "<b>x</b>", "x", /*from_window=*/true, /*pinned=*/true).ok());
  ASSERT_TRUE(mp.wait_until([&] { return mp.paste_chords().size() == 1; }));
  stop_background(*app);
  EXPECT_EQ(app->workers.running(), 0);
  mp.wait_until([] { return false; }, 50ms);
  EXPECT_FALSE(has_request("unhide_app_without_activation"));
}

TEST_F(Quit, DuringAHandOverEndsTheListenerFirst) {
  // A later launch arrives on a thread of the layer's while the program quits on the main thread.
  ASSERT_TRUE(mp.single_instance
                  .claim([app = std::weak_ptr<App>(app)](std::vector<std::string> args, std::string cwd) {
                    if (auto running = app.lock()) handle_second_instance(*running, args, cwd);
                  })
                  .value_or(false));
  std::thread launch([&] {
    for (int i = 0; i < 50; ++i) mp.second_launch({"egal"}, "/");
  });
  mp.shell.exit_app(0);
  stop_background(*app);
  launch.join();
  mp.run_posted_tasks();  // what the hand-overs before the quit asked of the main thread
  mp.clear_requests();
  mp.second_launch({"egal"}, "/");
  mp.wait_until([] { return false; }, 50ms);
  EXPECT_TRUE(mp.requests().empty()) << "no later launch reaches the program once it has quit";
}

}  // namespace
}  // namespace sh
