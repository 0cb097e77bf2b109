// A fresh application on the in-memory platform, in a folder of its own, for the application-core suites.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/state.h"
#include "platform/memory/memory_platform.h"

namespace sh::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() : root_(make_root()), platform_(root_) {
    app_ = std::make_shared<App>(platform_.platform(), "https://default.example", http_factory());
  }
  ~AppTest() override { std::filesystem::remove_all(root_); }

  // Counts the clients a sync pass asks for and hands out none, so no pass reaches a network.
  HttpClientFactory http_factory() {
    auto counter = http_requests_;
    return [counter]() -> Result<std::unique_ptr<HttpClient>> {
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

  static std::filesystem::path make_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sh-app-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    return pattern;
  }

  std::filesystem::path root_;
  platform::MemoryPlatform platform_;
  std::shared_ptr<std::atomic<int>> http_requests_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<App> app_;
};

}  // namespace sh::testing
