// config.json and the session token: what a start reads, what a save writes, and the token's move into the
// keychain.
#include <gtest/gtest.h>

#include "app/config.h"
#include "app_fixture.h"

namespace sh::test {
namespace {

// Writes config.json by hand, loads it, and checks the settings in memory, the keychain and the
// file afterwards; the saving tests go the other way and compare the written bytes. Loading either
// takes over a file completely or leaves the settings as they were. The token normally lives in
// the keychain, and a token found in the file is moved there, with the file rewritten only once
// the keychain has accepted it. Each load starts from the initial settings, so no value from an
// earlier case can pass for one that was read.
class Settings : public AppTest {
 protected:
  Config initial() const { return Config{"https://default.example", std::nullopt, false, false}; }
  Config load(std::string_view file_text) {
    write_file(config_file(), file_text);
    app_->state.config.set(initial());
    load_config(*app_);
    return app_->state.config.get();
  }
};

TEST_F(Settings, ReadsTheObjectAndArrayFormsAndIgnoresAnyBrokenFileWhole) {
  struct Case {
    std::string text;
    std::optional<Config> read;  // nullopt: the initial settings stay
  };
  // The array form goes by position: server, token, pinned, autostart_initialized. It needs at
  // least the first two and takes no fifth element. In the object form only server is required.
  // Unknown keys may even repeat, as "x" does, but a repeated pinned spoils the file. null is
  // accepted for the token and not for the server. The address is taken as written, with its
  // blanks and slash, because trimming belongs to set_session.
  const std::vector<Case> cases = {
      {R"({"server":"https://a.example"})", Config{"https://a.example", std::nullopt, false, false}},
      {"\n\t {\"autostart_initialized\":true,\"x\":{\"y\":[1,{}]},\"pinned\":true,\"server\":\"s\",\"x\":2} "
       "\r\n",
       Config{"s", std::nullopt, true, true}},
      {R"({"server":"  https://a.example/ ","token":null})",
       Config{"  https://a.example/ ", std::nullopt, false, false}},
      {R"(["https://a.example",null])", Config{"https://a.example", std::nullopt, false, false}},
      {R"(["https://a.example",null,true])", Config{"https://a.example", std::nullopt, true, false}},
      {R"(["https://a.example",null,false,true])", Config{"https://a.example", std::nullopt, false, true}},
      {R"({"server":"s","pinned":"true"})", std::nullopt},
      {R"({"server":"s","token":5})", std::nullopt},
      {R"({"server":"s","pinned":true,"pinned":true})", std::nullopt},
      {R"({"server":null})", std::nullopt},
      {R"({"Server":"s"})", std::nullopt},
      {R"({"pinned":true})", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {R"({"server":"s"} x)", std::nullopt},
      {R"({"server":"s"}{})", std::nullopt},
      {R"(["https://a.example"])", std::nullopt},
      {R"(["https://a.example",null,false,false,false])", std::nullopt},
      {R"("https://a.example")", std::nullopt},
      {"{\"server\":\"caf\xe9\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load(c.text), c.read.value_or(initial())) << c.text;
  }
  // No row holds a usable token, so no load may have put anything into the keychain.
  EXPECT_TRUE(platform_.keychain_token() == std::nullopt);
}

TEST_F(Settings, MissingFileOrFolderKeepsTheInitialSettings) {
  load_config(*app_);
  EXPECT_EQ(app_->state.config.get(), initial());
  platform_.set_config_dir(std::nullopt);
  load_config(*app_);
  EXPECT_EQ(app_->state.config.get(), initial());
  // Loading without a file must not create one.
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(Settings, WithoutTokenInTheFileTheKeychainGivesTheSession) {
  const std::string text = R"({"server":"https://a.example","token":null,"unknown":1})";
  platform_.set_keychain_token("aus-dem-schluesselbund");
  // A null token in the file counts as no token, so the keychain is asked.
  EXPECT_EQ(load(text).token, "aus-dem-schluesselbund");
  // Nothing moved, so the file is left exactly as it was.
  EXPECT_EQ(read_file(config_file()), text);

  platform_.inject_failure(platform::MemoryKeychain::Failure::read);
  // A keychain that cannot be read means no session, while the rest of the file is still accepted.
  EXPECT_EQ(load(text).token, std::nullopt);
}

TEST_F(Settings, ATokenInTheFileMovesIntoTheKeychain) {
  Config read = load(R"({"server":"https://a.example","token":"geheim","pinned":true})");
  EXPECT_EQ(read, (Config{"https://a.example", "geheim", true, false}));
  EXPECT_EQ(platform_.keychain_token(), "geheim");
  // The rewritten file keeps the server and pinned, gains the missing autostart_initialized with
  // its default, and has no token key at all.
  EXPECT_EQ(
      read_file(config_file()),
      "{\n  \"server\": \"https://a.example\",\n  \"pinned\": true,\n  \"autostart_initialized\": false\n}");
}

TEST_F(Settings, ATokenStaysInTheFileWhileTheKeychainRefusesIt) {
  // The array form makes a rewrite easy to notice, since saving writes an object.
  const std::string text = R"(["https://a.example","geheim",false,true])";
  platform_.inject_failure(platform::MemoryKeychain::Failure::store);
  // The token from the file still serves the running session, although it could not be moved.
  EXPECT_EQ(load(text), (Config{"https://a.example", "geheim", false, true}));
  EXPECT_EQ(platform_.keychain_token(), std::nullopt);
  EXPECT_EQ(read_file(config_file()), text) << "the only copy of the token must not be lost";
}

TEST_F(Settings, SaveWritesFiveLinesWithoutTheTokenAndReadsBack) {
  app_->state.config.set(Config{"https://a.example/\"x\"\\\x01ä", "geheim", true, true});
  save_config(*app_);
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"server\": \"https://a.example/\\\"x\\\"\\\\\\u0001ä\",\n  \"pinned\": true,\n"
            "  \"autostart_initialized\": true\n}");

  // Without this reset the values set above would still be in memory and the reading back would
  // prove nothing.
  app_->state.config.set(initial());
  load_config(*app_);
  // The token does not return: save_config leaves it out of the file and does not put it into the
  // keychain either.
  EXPECT_EQ(app_->state.config.get(), (Config{"https://a.example/\"x\"\\\x01ä", std::nullopt, true, true}));
}

TEST_F(Settings, SaveReplacesTheFileWholeAndLeavesNothingBeside) {
  // The old content is much longer than the new one, so writing over it without shortening the
  // file would leave a tail of x.
  write_file(config_file(), std::string(5000, 'x'));
  save_config(*app_);
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"server\": \"https://default.example\",\n  \"pinned\": false,\n  "
            "\"autostart_initialized\": false\n}");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(config_file().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // A helper file used while saving would show up in this list.
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST_F(Settings, TheFileAndTheConfigurationFolderAreTheUsersAlone) {
  // The modes of new files depend on the umask of the process, so this object has to live until
  // the checks are done.
  test::ScopedUmask mask;
  save_config(*app_);
  // Only the owner may read or write the file, and only the owner may enter the folder.
  EXPECT_EQ(test::mode_of(config_file()), 0600);
  EXPECT_EQ(test::mode_of(config_file().parent_path()), 0700);
}

TEST_F(Settings, SaveFailuresAreIgnored) {
  platform_.set_config_dir(std::nullopt);
  save_config(*app_);
  // A file where the folder should be: nothing can be written, and nothing breaks.
  write_file(root_ / "blocked", "");
  platform_.set_config_dir(root_ / "blocked");
  save_config(*app_);
  // The file in the way keeps its empty content; saving does not replace it with a folder.
  EXPECT_EQ(read_file(root_ / "blocked"), "");
  EXPECT_EQ(app_->state.config.get(), initial());
}

TEST_F(Settings, StoreSessionTokenStoresOrRemovesTheOneItem) {
  EXPECT_TRUE(store_session_token(app_->platform.keychain, "a").ok());
  // A second store replaces the first item, so at most one token exists.
  EXPECT_TRUE(store_session_token(app_->platform.keychain, "b").ok());
  EXPECT_EQ(platform_.keychain_token(), "b");
  EXPECT_TRUE(store_session_token(app_->platform.keychain, std::nullopt).ok());
  EXPECT_EQ(platform_.keychain_token(), std::nullopt);
  EXPECT_TRUE(store_session_token(app_->platform.keychain, std::nullopt).ok())
      << "a missing item counts as removed";
  platform_.inject_failure(platform::MemoryKeychain::Failure::store);
  // Unlike save_config, this function reports its failure. The caller has to know whether the
  // token is stored before the copy in the file may go.
  EXPECT_FALSE(store_session_token(app_->platform.keychain, "c").ok());
}

}  // namespace
}  // namespace sh::test
