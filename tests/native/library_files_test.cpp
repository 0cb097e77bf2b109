// Reading the program's files as UTF-8 text and replacing them whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "temp_dir.h"

namespace sh {
namespace {

using test::TempDir;
using test::write_file;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  return names;
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII text that is longer than eight bytes", true},
      {"\xC3\xA4\xE2\x80\xA6\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
      {std::string("nul \x00 inside", 12), true},
      {"\xC3", false},              // cut short
      {"abcdefgh\xE2\x80", false},  // cut short after an ASCII run
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},              // never a UTF-8 byte
      {"\x80", false},              // continuation without a lead
      {"\xC3\xA4\xC3\x28", false},  // lead without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, RepairReplacesEachMalformedByteAndKeepsTheRest) {
  const struct {
    std::string bytes, repaired;
  } cases[] = {
      {"Grüße", "Grüße"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                // cut short at the end
      {"\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},                // overlong: both bytes replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82\xACok\xFF", "\xE2\x82\xACok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.repaired) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(valid_utf8(c.bytes)));
  }
}

TEST(ReadTextFile, GivesTheTextOrAnError) {
  TempDir dir;
  write_file(dir.path() / "good.json", "{\"name\":\"\xC3\xA4\"}");
  write_file(dir.path() / "latin1.json", "{\"name\":\"\xE4\"}");
  auto good = read_text_file(dir.path() / "good.json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good.value(), "{\"name\":\"\xC3\xA4\"}");
  EXPECT_FALSE(read_text_file(dir.path() / "latin1.json"));
  EXPECT_FALSE(read_text_file(dir.path() / "missing.json"));
  EXPECT_FALSE(read_text_file(dir.path()));
}

TEST(WriteFileAtomically, CreatesTheFoldersAndReplacesTheFileWhole) {
  TempDir dir;
  auto path = dir.path() / "a" / "b" / "file.json";
  ASSERT_TRUE(write_file_atomically(path, "first, and longer than the second"));
  ASSERT_TRUE(write_file_atomically(path, "second"));
  EXPECT_EQ(read_text_file(path).value(), "second");
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"file.json"});  // no temporary file left
}

// Writes `contents` under a file size limit of a few bytes, which cuts the write short, also for root: with
// SIGXFSZ ignored the write fails, with its default action the kernel kills the process in the middle of it
// (a death test's child process, forked where the test stands, so it writes into the test's own folder).
Status write_cut_short(const std::filesystem::path& path, const std::string& contents, bool killed) {
  if (killed) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
  }
  auto old_handler = std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &small);
  Status status = write_file_atomically(path, contents);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  return status;
}

TEST(WriteFileAtomically, AWriteCutShortLeavesTheOldFileAndNothingElse) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the process is killed mid-write" : "the write fails midway");
    TempDir dir;
    auto path = dir.path() / "file.json";
    ASSERT_TRUE(write_file_atomically(path, "old contents"));
    const std::string contents(1000, 'x');
    if (killed)
      EXPECT_EXIT(write_cut_short(path, contents, true), ::testing::KilledBySignal(SIGXFSZ), "");
    else
      EXPECT_FALSE(write_cut_short(path, contents, false));
    EXPECT_EQ(read_text_file(path).value(), "old contents");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.json"});
  }
}

TEST(RemoveStaleTempFiles, RemovesWhatOtherProcessesLeftOfThisFileOnly) {
  TempDir dir;
  const std::string own = ".file.json.tmp-" + std::to_string(::getpid()) + "-7";
  struct Case {
    std::string name;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"file.json", true},
      {".file.json.tmp-999999999-0", false},  // a process that ended (no pid is that high)
      {".file.json.tmp-999999998-12", false},
      {own, true},                     // a write of this process, perhaps under way
      {".file.json.tmp-abc-0", true},  // not a temporary name of ours
      {".file.json.tmp-999999999-", true},
      {".file.json.tmp-", true},
      {".other.json.tmp-999999999-0", true},  // another file's
      {"file.json.tmp-999999999-0", true},
      {"notes.txt", true},
  };
  for (const auto& c : cases) write_file(dir.path() / c.name, "x");
  std::filesystem::create_directory(dir.path() / ".file.json.tmp-999999997-1");  // a folder is left alone

  remove_stale_temp_files(dir.path() / "file.json");
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".file.json.tmp-999999997-1"));
  remove_stale_temp_files(dir.path() / "missing" / "file.json");  // no folder: nothing to do, no error
}

// Under the usual mask of 022 a file would be readable by every local user; the program's files hold the
// organisation's snippets and the user's settings.
TEST(WriteFileAtomically, TheFileAndTheFoldersItMakesAreTheUsersAlone) {
  test::ScopedUmask mask;
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  auto own = dir.path() / "parent" / "own";
  auto path = own / "file.json";

  ASSERT_TRUE(write_file_atomically(path, "first"));
  EXPECT_EQ(test::mode_of(path), 0600);
  EXPECT_EQ(test::mode_of(own), 0700);
  EXPECT_EQ(test::mode_of(dir.path() / "parent"), 0700) << "a missing parent is made private too";
  EXPECT_EQ(test::mode_of(dir.path()), 0755) << "a folder that was there stays as it was";

  // Replacing a file that others could read gives a private one; a folder that was there keeps its mode.
  std::filesystem::permissions(own, std::filesystem::perms(0755));
  write_file(path, "readable");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(write_file_atomically(path, "second"));
  EXPECT_EQ(test::mode_of(path), 0600);
  EXPECT_EQ(read_text_file(path).value(), "second");
  EXPECT_EQ(test::mode_of(own), 0755);
}

TEST(LoadOwnFile, AFileAndFolderOthersCouldReadBecomePrivate) {
  test::ScopedUmask mask;
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  auto own = dir.path() / "own";
  auto path = own / "file.json";
  write_file(path, "{\"old\":true}");
  std::filesystem::permissions(own, std::filesystem::perms(0755));
  std::filesystem::permissions(path, std::filesystem::perms(0644));

  EXPECT_EQ(load_own_file(path, "test"), "{\"old\":true}");
  EXPECT_EQ(test::mode_of(path), 0600);
  EXPECT_EQ(test::mode_of(own), 0700);
  EXPECT_EQ(test::mode_of(dir.path()), 0755) << "only the file's own folder is the program's";
}

TEST(WriteFileAtomically, AFolderThatTakesNoNewFileLeavesTheOldFile) {
  TempDir dir;
  auto folder = dir.path() / "locked";
  auto path = folder / "file.json";
  ASSERT_TRUE(write_file_atomically(path, "old contents"));
  std::filesystem::permissions(folder,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "this user may write into read-only folders";

  EXPECT_FALSE(write_file_atomically(path, "new contents"));
  EXPECT_EQ(read_text_file(path).value(), "old contents");
}

TEST(WriteFileAtomically, AnUnusablePathIsAnError) {
  TempDir dir;
  write_file(dir.path() / "plain-file", "x");
  EXPECT_FALSE(write_file_atomically(dir.path() / "plain-file" / "file.json", "x"));  // parent is a file
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_FALSE(write_file_atomically(dir.path() / "folder", "x"));  // target is a folder
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(WriteFileAtomically, ConcurrentWritersNeverLeaveOrShowAMixedFile) {
  TempDir dir;
  auto path = dir.path() / "file.json";
  std::set<std::string> versions;
  for (char c : std::string("abcdef")) versions.insert(std::string(200000, c));
  ASSERT_TRUE(write_file_atomically(path, *versions.begin()));

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      auto text = read_text_file(path);
      if (!text || !versions.count(text.value())) ++mixed;
    }
  });
  std::vector<std::thread> writers;
  for (const auto& contents : versions) {
    writers.emplace_back([&path, contents] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_file_atomically(path, contents));
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(mixed, 0);
  EXPECT_TRUE(versions.count(read_text_file(path).value()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.json"});
}

}  // namespace
}  // namespace sh
