// A fresh application on the in-memory platform, in a folder of its own, for the application-core suites.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/state.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh::test {

class AppTest : public ::testing::Test {
 protected:
  AppTest() { app_ = std::make_shared<App>(platform_.platform(), "https://default.example", http_factory()); }

  // Counts the clients a sync pass asks for and hands out none, so no pass reaches a network.
  HttpClientFactory http_factory() {
    auto counter = http_requests_;
    return [counter](std::stop_token) -> Result<std::unique_ptr<HttpClient>> {
      ++*counter;
      return fail("no network in this test");
    };
  }

  std::filesystem::path config_file() const { return root_ / "config" / "config.json"; }
  std::filesystem::path cache_file() const { return root_ / "data" / "library-cache.json"; }

  bool has_request(const std::string& request) const {
    for (const auto& r : platform_.requests()) {
      if (r == request) return true;
    }
    return false;
  }

  TempDir dir_;
  const std::filesystem::path root_ = dir_.path();
  platform::MemoryPlatform platform_{root_};
  std::shared_ptr<std::atomic<int>> http_requests_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<App> app_;
};

}  // namespace sh::test
