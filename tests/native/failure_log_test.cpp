// The failure log: what nobody else is told leaves one line each, and no line ever carries a secret.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app_fixture.h"
#include "base/log.h"
#include "library/cache_file.h"

namespace sh::test {
namespace {

// Takes the log's lines for as long as it lives.
class CapturedLog {
 public:
  CapturedLog()
      : previous_(set_failure_sink([this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        })) {}
  ~CapturedLog() { set_failure_sink(std::move(previous_)); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has_line_starting(std::string_view start) const {
    for (const auto& line : lines()) {
      if (line.starts_with(start)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  FailureSink previous_;
};

class FailureLog : public AppTest {
 protected:
  CapturedLog log_;
};

TEST(FailureLine, IsOneLineWithContextCodeAndMessage) {
  CapturedLog log;
  log_failure(fail("first\nsecond", Code::io), "writing x");
  log_failure(Status(ok()), "nothing to say");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"writing x failed (i/o): first second"});
}

TEST_F(FailureLog, ARefusedSettingsFileSaysWhy) {
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"no JSON", "{\"server\":", "reading config.json failed (invalid data): config.json refused: "},
      {"a rule of the record", R"({"server":"https://a.example","pinned":"yes"})",
       "reading config.json failed (invalid data): config.json refused: a field is missing"},
      {"not UTF-8", "{\"server\":\"\xC3\"}", "reading config.json failed (invalid data): not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(config_file(), c.text);
    load_config(*app_);
    EXPECT_TRUE(log_.has_line_starting(c.line)) << (log_.lines().empty() ? "" : log_.lines().back());
  }
  // A first start without a file is no failure.
  std::filesystem::remove(config_file());
  auto before = log_.lines().size();
  load_config(*app_);
  EXPECT_EQ(log_.lines().size(), before);
}

TEST_F(FailureLog, AFailedCacheWriteLeavesALine) {
  // A file where the data folder should be: nothing can be written beneath it.
  write_file(root_ / "data", "not a folder");
  save_cache(*app_);
  EXPECT_TRUE(log_.has_line_starting("writing library-cache.json failed"))
      << ::testing::PrintToString(log_.lines());
}

TEST_F(FailureLog, NoLineCarriesTheSessionToken) {
  const std::string token = "tok-7f3a-secret";
  // A token in an older settings file that the keychain refuses, and one that breaks the file's JSON.
  platform_.inject_failure(platform::MemoryKeychain::Failure::store);
  write_file(config_file(), R"({"server":"https://a.example","token":")" + token + "\"}");
  load_config(*app_);
  write_file(config_file(), R"({"server":"https://a.example","token":")" + token + "\\q\"}");
  load_config(*app_);
  // Signing in with a keychain that refuses the token.
  std::optional<platform::CommandReply> reply;
  ASSERT_TRUE(dispatch_command(*app_, "set_session",
                               R"({"server":"https://a.example","token":")" + token + "\"}",
                               [&](platform::CommandReply r) { reply = std::move(r); }));
  ASSERT_TRUE(reply && reply->ok());
  platform_.clear_failure(platform::MemoryKeychain::Failure::store);
  platform_.inject_failure(platform::MemoryKeychain::Failure::read);
  write_file(config_file(), R"({"server":"https://a.example"})");
  load_config(*app_);

  auto lines = log_.lines();
  EXPECT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("tok-7f3a"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace sh::test
