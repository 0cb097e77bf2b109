// The page's commands: replies, argument errors and what each command changes.
#include <gtest/gtest.h>

#include <chrono>

#include "app/commands.h"
#include "app_fixture.h"
#include "core/server_url.h"

namespace sh::test {
namespace {

using platform::CommandReply;
using platform::RecordedEvent;

// Sends commands by name with JSON argument text through dispatch_command, then checks the reply
// or the exact error text and what the command left behind in the app state, the files and the
// in-memory platform. reply_of and error_of both go through call, which accepts one answer per
// command, given before dispatch_command returns. Tests that run several commands clear the
// platform's records in between, so that a later check sees only the latest command. The clean-up
// of server addresses is tested directly, without an application.
class Commands : public AppTest {
 protected:
  // The callback writes into locals of this method, so a command has to answer before
  // dispatch_command returns.
  CommandReply call(const std::string& name, const std::string& args = "{}") {
    std::optional<CommandReply> reply;
    int answers = 0;
    bool handled = dispatch_command(*app_, name, args, [&](CommandReply r) {
      reply = std::move(r);
      ++answers;
    });
    // An unknown name turns into an ordinary error here. reply_of then fails by itself, while
    // error_of returns "not handled" and the test fails only when it compares the text.
    if (!handled) return fail("not handled");
    // A second answer would overwrite the first, so the count is checked as well as the reply.
    EXPECT_EQ(answers, 1) << name;
    return *reply;
  }
  std::string reply_of(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : "";
  }
  std::string error_of(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " answered " << (r.ok() ? r.value() : "");
    return r.ok() ? "" : r.error().message;
  }
  // The zero timeout makes this a poll. A successful wait also uses up the pending wake-up, so
  // asking twice in a row needs two separate wake-ups to be true twice.
  bool wake_pending() { return app_->state.sync_wake.wait_for(std::chrono::milliseconds(0)); }

  static std::vector<Folder> library() {
    return {Folder{"f1", "Briefe", {Snippet{"s1", "Gruß", "<b>Hallo</b>", "Hallo"}}, {}}};
  }
};

TEST_F(Commands, NamesMustMatchExactly) {
  // The names vary case, add a trailing blank or change the spelling style. "quit" belongs here
  // because the command is called quit_app.
  for (std::string name : {"Get_State", "get_state ", "GET_STATE", "", "getState", "quit"}) {
    // An unknown name has to fail in two ways at once: the return value is false and the callback
    // stays untouched.
    bool handled = dispatch_command(*app_, name, "{}", [](CommandReply) { ADD_FAILURE() << "answered"; });
    EXPECT_FALSE(handled) << name;
  }
}

TEST_F(Commands, ArgumentErrorsNameKeyCommandAndCause) {
  struct Case {
    std::string command, args, error;
  };
  // The rows also fix the order of the checks. With {} all three keys of copy_html are missing and
  // html is reported; with a wrong text and a wrong plain, text is reported. A key holding null is
  // present with the wrong type, which gives a different message from a missing key. The token of
  // set_session has no missing-key row, because leaving it out means signing out.
  const std::vector<Case> cases = {
      {"copy_html", R"({"html":"<b>x</b>","text":"x"})",
       "invalid args `plain` for command `copy_html`: command copy_html missing required key plain"},
      {"copy_html", R"({})",
       "invalid args `html` for command `copy_html`: command copy_html missing required key html"},
      {"copy_html", R"({"html":"a","text":1,"plain":"x"})",
       "invalid args `text` for command `copy_html`: invalid type: integer `1`, expected a string"},
      {"insert_html", R"({"html":"a"})",
       "invalid args `text` for command `insert_html`: command insert_html missing required key text"},
      {"insert_html", R"({"html":null,"text":"a"})",
       "invalid args `html` for command `insert_html`: invalid type: null, expected a string"},
      {"set_pinned", R"({"on":"true"})",
       "invalid args `on` for command `set_pinned`: invalid type: string \"true\", expected a boolean"},
      {"set_pinned", R"({"on":null})",
       "invalid args `on` for command `set_pinned`: invalid type: null, expected a boolean"},
      {"set_pinned", R"({"on":1.5})",
       "invalid args `on` for command `set_pinned`: invalid type: floating point `1.5`, expected a boolean"},
      {"set_autostart", R"({"on":[true]})",
       "invalid args `on` for command `set_autostart`: invalid type: sequence, expected a boolean"},
      {"set_autostart", R"({"off":true})",
       "invalid args `on` for command `set_autostart`: command set_autostart missing required key on"},
      {"set_session", R"({"token":"t"})",
       "invalid args `server` for command `set_session`: command set_session missing required key server"},
      {"set_session", R"({"server":"https://x.example","token":false})",
       "invalid args `token` for command `set_session`: invalid type: boolean `false`, expected a string"},
      {"set_session", R"({"server":{"url":"x"}})",
       "invalid args `server` for command `set_session`: invalid type: map, expected a string"},
      // Text that is no object counts as an object without keys.
      {"set_pinned", "not json",
       "invalid args `on` for command `set_pinned`: command set_pinned missing required key on"},
      {"set_pinned", "[true]",
       "invalid args `on` for command `set_pinned`: command set_pinned missing required key on"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args;
  }
  // Deeply nested input is an ordinary wrong type, not a crash.
  const std::string deep = R"({"on":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The 100000 nested arrays would exhaust the stack of a parser that spends a call per level. The
  // message still names only the outermost type.
  EXPECT_EQ(error_of("set_pinned", deep),
            "invalid args `on` for command `set_pinned`: invalid type: sequence, expected a boolean");
  // None of the failed calls changed anything.
  EXPECT_FALSE(platform_.pasteboard());
  EXPECT_FALSE(app_->state.config.get().pinned);
  EXPECT_EQ(app_->state.config.get().server, "https://default.example");
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_TRUE(platform_.events().empty());
}

TEST_F(Commands, CommandsWithoutReplyAnswerNullAndIgnoreTheirArguments) {
  for (std::string name : {"sync_now", "show_main_window", "hide_main", "open_accessibility_settings"}) {
    // The reply is the JSON text null, four characters, and not an empty string.
    EXPECT_EQ(reply_of(name, R"({"unused":[1,{"x":2}]})"), "null") << name;
  }
  EXPECT_EQ(reply_of("set_pinned", R"({"on":false,"extra":"x"})"), "null");
  EXPECT_EQ(reply_of("set_autostart", R"({"on":true})"), "null");
  EXPECT_EQ(reply_of("copy_html", R"({"html":"<i>a</i>","text":"a","plain":true})"), "null");
}

TEST_F(Commands, GetStateOnAFirstStart) {
  // The whole text is compared, so the order of the keys is fixed along with the values. The
  // missing token appears as null, while status and version are empty strings.
  EXPECT_EQ(reply_of("get_state"),
            R"({"server":"https://default.example","token":null,"pinned":false,"status":"","version":"",)"
            R"("folders":[],"platform":"macos"})");
}

TEST_F(Commands, GetStateReportsSessionLibraryAndStatus) {
  // The last field is autostart_initialized. It is set to true here, yet the expected reply has no
  // key for it.
  app_->state.config.set(Config{"https://srv.example", "tok\"en", true, true});
  app_->state.cache.set(Cache{"v7", library()});
  app_->state.sync_status.set("offline");
  // The quote inside the token must come back escaped, otherwise the page would receive broken
  // JSON.
  EXPECT_EQ(reply_of("get_state"),
            R"({"server":"https://srv.example","token":"tok\"en","pinned":true,"status":"offline",)"
            R"("version":"v7","folders":[{"id":"f1","name":"Briefe","snippets":[{"id":"s1","name":"Gruß",)"
            R"("html":"<b>Hallo</b>","text":"Hallo"}],"subfolders":[]}],"platform":"macos"})");
}

TEST(ServerUrl, TrimsUnicodeWhiteSpaceAndTrailingSlashes) {
  struct Case {
    std::string given, stored;
  };
  const std::vector<Case> cases = {
      {"   ", "https://fallback.example"},
      {"", "https://fallback.example"},
      {"\t\n\u00a0\u3000\u2028", "https://fallback.example"},
      {"  https://srv.example//  ", "https://srv.example"},
      {"\u00a0\u2003https://srv.example/\u205f\u0085", "https://srv.example"},
      {"/", ""},
      {" /// ", ""},
      {"https://srv.example/ /", "https://srv.example/ "},
      {"https://srv.example/pfad", "https://srv.example/pfad"},
      // Not white space: zero-width space and a stray continuation byte stay.
      {"\u200bhttps://srv.example", "\u200bhttps://srv.example"},
      {"https://srv.example\x80 ", "https://srv.example\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_server(c.given, "https://fallback.example"), c.stored) << c.given;
  }
}

TEST_F(Commands, SignInStoresSessionKeepsFoldersAndWakesTheDownload) {
  // Version, status and pinned start with values other than the defaults, so the checks can tell
  // what sign-in resets from what it leaves alone.
  app_->state.cache.set(Cache{"v3", library()});
  app_->state.sync_status.set("auth");
  app_->state.config.with([](Config& c) { c.pinned = true; });

  EXPECT_EQ(reply_of("set_session", R"({"server":" https://srv.example// ","token":"secret-token"})"),
            "null");

  Config config = app_->state.config.get();
  EXPECT_EQ(config.server, "https://srv.example");
  EXPECT_EQ(config.token, "secret-token");
  // Only the version is emptied and the folders stay. Sign-out empties both.
  EXPECT_EQ(app_->state.cache.get(), (Cache{"", library()}));
  EXPECT_EQ(app_->state.sync_status.get(), "");
  EXPECT_EQ(platform_.keychain_token(), "secret-token");
  // The token lives in the keychain only.
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"server\": \"https://srv.example\",\n  \"pinned\": true,\n  \"autostart_initialized\": "
            "false\n}");
  EXPECT_TRUE(platform_.events().empty()) << "no sync-status or library event at sign-in";
  // Sign-in changes the cache in memory only; sign-out is the case that writes it to disk.
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  EXPECT_TRUE(has_request("set_tray_menu main-tray"));
  EXPECT_TRUE(wake_pending());
}

TEST_F(Commands, SignOutEmptiesTheLibraryEverywhere) {
  // A null token and a missing token key must have the same effect, so both run through the same
  // checks.
  for (std::string args :
       {R"({"server":"https://srv.example","token":null})", R"({"server":"https://srv.example"})"}) {
    // The library and the keychain token are put back in each round, or the second round would
    // find everything already empty and prove nothing.
    app_->state.cache.set(Cache{"v3", library()});
    platform_.set_keychain_token("old");
    // This drops the recorded events too: each round expects a single library event.
    platform_.clear_requests();

    EXPECT_EQ(reply_of("set_session", args), "null");

    EXPECT_EQ(app_->state.config.get().token, std::nullopt);
    EXPECT_EQ(app_->state.cache.get(), Cache{});
    // The emptied cache reaches the disk as well, so the file no longer holds the library of the
    // ended session.
    EXPECT_EQ(read_file(cache_file()), "{\n  \"version\": \"\",\n  \"folders\": []\n}");
    EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"library", "[]"}}));
    EXPECT_EQ(platform_.keychain_token(), std::nullopt);
    EXPECT_TRUE(has_request("keychain.delete"));
    // The poll uses up the wake-up, so the second round passes only if its own sign-out sets a new
    // one.
    EXPECT_TRUE(wake_pending());
  }
}

TEST_F(Commands, SessionSurvivesAFailingKeychainAndUnwritableFolders) {
  platform_.inject_failure(platform::MemoryKeychain::Failure::store);
  // Without these two folders neither config.json nor the library cache has a place to be written.
  platform_.set_config_dir(std::nullopt);
  platform_.set_data_dir(std::nullopt);
  EXPECT_EQ(reply_of("set_session", R"({"server":"","token":"t"})"), "null");
  // The session holds in memory although neither the keychain nor a file could take it. The empty
  // server falls back to the default address.
  EXPECT_EQ(app_->state.config.get(), (Config{"https://default.example", "t", false, false}));
  EXPECT_EQ(reply_of("set_session", R"({"server":"","token":null})"), "null");
  // Two commands ran, but only the sign-out announces a library, so one event is expected.
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"library", "[]"}}));
}

TEST_F(Commands, WindowCommands) {
  platform_.set_window("main", {.visible = true, .focused = true});
  EXPECT_EQ(reply_of("hide_main"), "null");
  EXPECT_FALSE(platform_.window("main")->visible);
  EXPECT_FALSE(platform_.app_hidden()) << "only the window hides";
  EXPECT_EQ(reply_of("hide_main"), "null") << "already hidden";

  platform_.clear_requests();
  EXPECT_EQ(reply_of("show_main_window"), "null");
  // The list is compared in order: the app is shown before its window, and the focus comes last.
  EXPECT_EQ(platform_.requests(), (std::vector<std::string>{"show_app", "unminimize_window main",
                                                            "show_window main", "focus_window main"}));

  platform_.remove_window("main");
  platform_.clear_requests();
  // A window that no longer exists is no error for hide_main; the command answers as usual and
  // asks the platform for nothing.
  EXPECT_EQ(reply_of("hide_main"), "null");
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(Commands, SetPinnedStoresAppliesAndAnnounces) {
  EXPECT_EQ(reply_of("set_pinned", R"({"on":true})"), "null");
  EXPECT_TRUE(app_->state.config.get().pinned);
  auto window = *platform_.window("main");
  // Pinning is more than staying on top: the window also joins all workspaces and has to be
  // visible.
  EXPECT_TRUE(window.on_top && window.all_workspaces && window.visible);
  EXPECT_EQ(platform_.events(), (std::vector<RecordedEvent>{{"pinned", "true"}}));
  EXPECT_NE(read_file(config_file()).find("\"pinned\": true"), std::string::npos);
}

TEST_F(Commands, AutostartQueryAndSwitch) {
  EXPECT_EQ(reply_of("get_autostart"), "false");
  EXPECT_EQ(reply_of("set_autostart", R"({"on":true})"), "null");
  EXPECT_TRUE(platform_.autostart_enabled());
  EXPECT_EQ(reply_of("get_autostart"), "true");

  platform_.inject_failure(platform::MemoryAutostart::Failure::is_enabled);
  // The entry itself is still on from the switch above, so "false" comes from the failure alone.
  EXPECT_EQ(reply_of("get_autostart"), "false") << "a failed query counts as off";

  // A failed switch still rebuilds the menu, then fails with the facility's own text.
  platform_.inject_failure(platform::MemoryAutostart::Failure::disable);
  platform_.clear_requests();
  EXPECT_EQ(error_of("set_autostart", R"({"on":false})"), "autostart could not be disabled");
  EXPECT_TRUE(has_request("set_tray_menu main-tray"));
  // The failed switch leaves the entry as it was.
  EXPECT_TRUE(platform_.autostart_enabled());
}

TEST_F(Commands, ReadOldMacLibrary) {
  const auto file = root_ / "home" / "Library/Application Support/Schnipselhort/bausteine.json";
  const std::string missing = "Keine Bausteine der alten Mac-App auf diesem Computer gefunden.";
  EXPECT_EQ(error_of("read_old_mac_library"), missing);

  write_file(file, "{\"bausteine\": [\"Grüße\\n\"]}\n\t");
  // The file's text is escaped once more for the reply: the backslash and n inside "Grüße\n"
  // become \\n, while the real line break and tab at the end become \n and \t. Nothing is trimmed.
  EXPECT_EQ(reply_of("read_old_mac_library"), R"("{\"bausteine\": [\"Grüße\\n\"]}\n\t")")
      << "the text is handed over unparsed, as a JSON string";

  write_file(file, "not json at all");
  EXPECT_EQ(reply_of("read_old_mac_library"), R"("not json at all")");

  // The byte \xe9 opens a three-byte sequence in UTF-8, and the text ends right after it. Such a
  // file is reported like a missing one.
  write_file(file, "caf\xe9");  // Latin-1, not UTF-8
  EXPECT_EQ(error_of("read_old_mac_library"), missing);

  std::filesystem::remove(file);
  // A folder under the file's name cannot be read as text and counts as missing too.
  std::filesystem::create_directory(file);
  EXPECT_EQ(error_of("read_old_mac_library"), missing);

  // Without a home folder no path can be formed, which gives an error of its own.
  platform_.set_home_dir(std::nullopt);
  EXPECT_EQ(error_of("read_old_mac_library"), "unknown path");
}

TEST_F(Commands, QuitEndsWithCodeZero) {
  EXPECT_EQ(reply_of("quit_app"), "null");
  // The in-memory platform records the exit code, so the test can read it after the command has
  // answered.
  EXPECT_EQ(platform_.exit_code(), 0);
}

TEST_F(Commands, ClipboardCommands) {
  EXPECT_EQ(reply_of("copy_html", R"({"html":"","text":"nur Text","plain":true})"), "null");
  EXPECT_EQ(platform_.pasteboard(), (platform::PasteboardContents{false, "", "nur Text"}));
  // Copying alone must not post the paste keys; that is left to insert_html.
  EXPECT_TRUE(platform_.paste_chords().empty());

  platform_.inject_failure(platform::MemoryPasteboard::Failure::unavailable);
  EXPECT_EQ(error_of("copy_html", R"({"html":"<b>a</b>","text":"a","plain":false})"),
            platform::kPasteboardUnavailable);
  // Insertion needs the clipboard first, so it fails with the same text as copying.
  EXPECT_EQ(error_of("insert_html", R"({"html":"<b>a</b>","text":"a"})"), platform::kPasteboardUnavailable);
  // The failure has to be lifted, or the next insertion would stop at the clipboard and not reach
  // the missing permission.
  platform_.clear_failure(platform::MemoryPasteboard::Failure::unavailable);

  // Without the permission to post keys the snippet stays on the clipboard and the settings open.
  platform_.set_keys_permitted(false);
  std::string hint = error_of("insert_html", R"({"html":"<b>a</b>","text":"a"})");
  EXPECT_NE(hint.find("Bitte erlaube „Schnipselhort“"), std::string::npos) << hint;
  EXPECT_EQ(platform_.pasteboard()->text, "a");
  EXPECT_EQ(platform_.spawned().size(), 1u);
  EXPECT_TRUE(platform_.paste_chords().empty());
}

TEST_F(Commands, InsertHtmlHidesAndPastes) {
  // The focus matters here: an insertion hides the app only when its own window had the focus.
  platform_.set_window("main", {.visible = true, .focused = true});
  EXPECT_EQ(reply_of("insert_html", R"({"html":"<b>a</b>","text":"a"})"), "null");
  EXPECT_FALSE(platform_.window("main")->visible);
  EXPECT_TRUE(platform_.app_hidden());
  // The paste chord may come after the reply, so the test waits for it instead of looking once.
  EXPECT_TRUE(platform_.wait_until([&] { return platform_.paste_chords().size() == 1; }));
}

}  // namespace
}  // namespace sh::test
