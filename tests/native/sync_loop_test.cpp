// The loop around the passes: wake-ups during a pass, during the wait, and while signed out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "library/http_client.h"
#include "library/sync.h"
#include "platform/memory/memory_platform.h"
#include "sync_test_support.h"
#include "temp_dir.h"

namespace sh {
namespace {

using namespace std::chrono_literals;
using platform::MemoryPlatform;
using test::TestServer;

TEST(SyncLoop, WakeUpsDuringAPassGiveExactlyOneMorePass) {
  test::TempDir dir;
  MemoryPlatform mp(dir.path());
  TestServer server;
  auto app = std::make_shared<App>(mp.platform(), "https://default.example", default_http_client_factory());
  app->state.config.with([&](Config& config) {
    config.server = server.base();
    config.token = "tok";
  });

  auto answered = std::make_shared<std::atomic<int>>(0);
  server.on_get([answered, &server](const httplib::Request&, httplib::Response& res) {
    if ((*answered)++ == 0) server.wait_for_release();  // the first pass is held until the test lets it go
    res.set_content("{\"unchanged\":true}", "application/json");
  });

  ASSERT_TRUE(start_sync_loop(*app).ok());
  ASSERT_TRUE(server.wait_for_count(1));
  for (int i = 0; i < 3; ++i) app->state.sync_wake.wake_one();
  server.release();
  ASSERT_TRUE(server.wait_for_count(2, 3s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.count(), 2u) << "three wake-ups during one pass count as one";

  // A wake-up while the loop waits ends the wait at once, long before the 60 seconds.
  app->state.sync_wake.wake_one();
  EXPECT_TRUE(server.wait_for_count(3, 3s));

  // Signed out, a wake-up runs a pass that sends nothing; the loop goes on waking.
  app->state.config.with([](Config& config) { config.token.reset(); });
  app->state.sync_wake.wake_one();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.count(), 3u);
  app->state.config.with([](Config& config) { config.token = "tok-2"; });
  app->state.sync_wake.wake_one();
  ASSERT_TRUE(server.wait_for_count(4, 3s));
  EXPECT_EQ(server.seen().back().values("Authorization"), std::vector<std::string>{"Bearer tok-2"});
  EXPECT_EQ(app->state.sync_status.get(), "ok");

  // The loop is stopped and joined before what it talks to goes, as at quit.
  app->workers.stop_all();
}

}  // namespace
}  // namespace sh
