// library-cache.json: written from the held library, read back at start.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "base/files.h"
#include "library/cache_file.h"
#include "library/json.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh {
namespace {

// Each call of new_app gives a fresh App on the same platform and data folder, which is how a test
// plays a restart. The app member is initialised through new_app, which uses mp, and mp needs dir,
// so the three must stay in this order.
class CacheFile : public ::testing::Test {
 protected:
  std::shared_ptr<App> new_app() {
    return std::make_shared<App>(mp.platform(), "https://example.test", nullptr);
  }
  std::filesystem::path file() const { return dir.path() / "data" / "library-cache.json"; }
  void put(const std::string& text) { test::write_file(file(), text); }

  test::TempDir dir;
  platform::MemoryPlatform mp{dir.path()};
  std::shared_ptr<App> app = new_app();
};

// The name holds the UTF-8 bytes C3 9F, so a round trip also covers text beyond ASCII.
const Cache kLibrary{"7", {Folder{"f", "Briefe", {Snippet{"s", "Gru\xC3\x9F", "<i>x</i>", "x"}}, {}}}};

TEST_F(CacheFile, WhatIsSavedLoadsIntoTheNextStart) {
  app->state.cache.set(kLibrary);
  save_cache(*app);
  EXPECT_EQ(read_text_file(file()).value(), write_cache_file(kLibrary));

  auto next = new_app();
  load_cache(*next);
  EXPECT_EQ(next->state.cache.get(), kLibrary);
}

// The full library is saved first, so the second save has to replace an existing file. Skipping
// the write for an empty library would leave the old snippets on disk.
TEST_F(CacheFile, ASignedOutLibraryIsWrittenEmpty) {
  app->state.cache.set(kLibrary);
  save_cache(*app);
  app->state.cache.set(Cache{});
  save_cache(*app);
  EXPECT_EQ(read_text_file(file()).value(), "{\n  \"version\": \"\",\n  \"folders\": []\n}");
}

TEST_F(CacheFile, TheMissingDataFolderIsCreatedWithItsParents) {
  auto deep = dir.path() / "x" / "y" / "data";
  mp.set_data_dir(deep);
  app->state.cache.set(kLibrary);
  save_cache(*app);
  EXPECT_EQ(read_cache(read_text_file(deep / "library-cache.json").value()), kLibrary);
}

TEST_F(CacheFile, TheFileAndTheDataFolderAreTheUsersAlone) {
  test::ScopedUmask mask;
  app->state.cache.set(kLibrary);
  save_cache(*app);
  EXPECT_EQ(test::mode_of(file()), 0600);
  EXPECT_EQ(test::mode_of(file().parent_path()), 0700);
}

// Loading without a folder must leave the held library alone, not reset it to empty. The last
// check makes sure that the usual folder was not used instead.
TEST_F(CacheFile, WithoutADataFolderNothingIsWrittenOrRead) {
  mp.set_data_dir(std::nullopt);
  EXPECT_FALSE(cache_path(*app));
  app->state.cache.set(kLibrary);
  save_cache(*app);
  load_cache(*app);
  EXPECT_EQ(app->state.cache.get(), kLibrary);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

// In order: an empty file, no folder list, a version that is a number, text after the closing
// brace, and a byte that is not UTF-8. Each gets a fresh App, so nothing loaded earlier can hide a
// wrong result, and the file is compared afterwards because a refusal must not delete or rewrite
// it.
TEST_F(CacheFile, AnUnacceptableFileKeepsTheEmptyLibraryAndStaysOnDisk) {
  const std::vector<std::string> files = {
      "",
      R"({"version":"7"})",
      R"({"version":7,"folders":[]})",
      R"({"version":"7","folders":[]} x)",
      "{\"version\":\"\xE4\",\"folders\":[]}",  // not UTF-8
  };
  for (const auto& text : files) {
    put(text);
    auto fresh = new_app();
    load_cache(*fresh);
    EXPECT_EQ(fresh->state.cache.get(), Cache{}) << text;
    EXPECT_EQ(test::read_file(file()), text);
  }
}

// The version here is the string "null", which must stay a string and not be read as a missing
// value.
TEST_F(CacheFile, AcceptsATrailingLineBreakAndFoldersWithoutLists) {
  put("{\"version\":\"null\",\"folders\":[{\"id\":\"f\",\"name\":\"F\"}]}\n");
  load_cache(*app);
  EXPECT_EQ(app->state.cache.get(), (Cache{"null", {Folder{"f", "F", {}, {}}}}));
}

TEST_F(CacheFile, ConcurrentSavesLeaveTheLastLibraryWhole) {
  std::vector<std::thread> savers;
  // The versions are distinct across all 40 saves: thread 2, for example, sets 200 to 209. A
  // thread may well save a library that another has just set, so the final version can't be
  // predicted, only compared with the state once all threads are joined.
  for (int i = 0; i < 4; ++i) {
    savers.emplace_back([this, i] {
      for (int n = 0; n < 10; ++n) {
        app->state.cache.set(Cache{std::to_string(i * 100 + n), kLibrary.folders});
        save_cache(*app);
      }
    });
  }
  for (auto& t : savers) t.join();
  // Each save copies and writes in one go, so the save that came last wrote the library as it stands now.
  auto back = read_cache(read_text_file(file()).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, app->state.cache.get());
}

}  // namespace
}  // namespace sh
