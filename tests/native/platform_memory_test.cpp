// The in-memory layer is what every other native test stands on; these check the parts tests rely on most.
#include <gtest/gtest.h>

#include <thread>

#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh::platform {
namespace {

TEST(MemoryPlatform, PostingRunsAtOnceOnTheMainThreadAndQueuesFromOthers) {
  sh::test::TempDir dir;
  MemoryPlatform p(dir.path());
  std::vector<int> order;
  ASSERT_TRUE(p.shell.post_to_main_thread([&] { order.push_back(1); }).ok());
  EXPECT_EQ(order, std::vector<int>{1});

  std::thread([&] { (void)p.shell.post_to_main_thread([&] { order.push_back(2); }); }).join();
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(p.run_posted_tasks(), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MemoryPlatform, InjectedFailuresAreRecordedAndReported) {
  sh::test::TempDir dir;
  MemoryPlatform p(dir.path());
  p.inject_failure(platform::MemoryKeychain::Failure::store);
  EXPECT_FALSE(p.keychain.store_token("t").ok());
  EXPECT_FALSE(p.keychain_token());
  p.remove_window("main");
  EXPECT_FALSE(p.shell.show_window("main").ok());
  EXPECT_EQ(p.requests(), (std::vector<std::string>{"keychain.store", "show_window main"}));
}

TEST(MemoryPlatform, PlainWriteFailureAfterHtmlKeepsTheHtml) {
  sh::test::TempDir dir;
  MemoryPlatform p(dir.path());
  p.inject_failure(platform::MemoryPasteboard::Failure::text);
  auto status = p.pasteboard_fake.write_html("<html></html>", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, kPasteboardWriteFailed);
  EXPECT_EQ(p.pasteboard()->html, "<html></html>");
  EXPECT_EQ(p.pasteboard()->text, "");
}

}  // namespace
}  // namespace sh::platform
