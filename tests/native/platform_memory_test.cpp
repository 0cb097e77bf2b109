// The in-memory layer is what every other native test stands on; these check the parts tests rely on most.
#include <gtest/gtest.h>

#include <thread>

#include "platform/memory/memory_platform.h"

namespace sh::platform {
namespace {

TEST(MemoryPlatform, PostingRunsAtOnceOnTheMainThreadAndQueuesFromOthers) {
  MemoryPlatform p(std::filesystem::temp_directory_path());
  std::vector<int> order;
  ASSERT_TRUE(p.post_to_main_thread([&] { order.push_back(1); }).ok());
  EXPECT_EQ(order, std::vector<int>{1});

  std::thread([&] { (void)p.post_to_main_thread([&] { order.push_back(2); }); }).join();
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(p.run_posted_tasks(), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MemoryPlatform, InjectedFailuresAreRecordedAndReported) {
  MemoryPlatform p(std::filesystem::temp_directory_path());
  p.inject_failure("keychain.store");
  EXPECT_FALSE(p.store_token("t").ok());
  EXPECT_FALSE(p.keychain_token());
  p.remove_window("main");
  EXPECT_FALSE(p.show_window("main").ok());
  EXPECT_EQ(p.requests(), (std::vector<std::string>{"keychain.store", "show_window main"}));
}

TEST(MemoryPlatform, PlainWriteFailureAfterHtmlKeepsTheHtml) {
  MemoryPlatform p(std::filesystem::temp_directory_path());
  p.inject_failure("pasteboard.text");
  auto status = p.write_html("<html></html>", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, kPasteboardWriteFailed);
  EXPECT_EQ(p.pasteboard()->html, "<html></html>");
  EXPECT_EQ(p.pasteboard()->text, "");
}

}  // namespace
}  // namespace sh::platform
