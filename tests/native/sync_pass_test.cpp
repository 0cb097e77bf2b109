// One sync pass against a local server: the status it reports, what it stores, writes and announces, and in
// which order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/cache_file.h"
#include "library/http_client.h"
#include "library/json.h"
#include "library/sync.h"
#include "library/tray_menu.h"
#include "platform/memory/memory_platform.h"
#include "sync_test_support.h"
#include "temp_dir.h"

namespace sh {
namespace {

using namespace std::chrono_literals;
using platform::MemoryPlatform;
using test::read_file;
using test::TestServer;

const std::string kLibraryBody =
    R"({"version":"v2","folders":[{"id":"f1","name":"Briefe","snippets":[{"id":"s1","name":"Gruß",)"
    R"("html":"<b>Hallo</b>","text":"Hallo"}],"subfolders":[{"id":"f2","name":"Innen"}]}]})";
const std::string kLibraryEvent =
    R"([{"id":"f1","name":"Briefe","snippets":[{"id":"s1","name":"Gruß","html":"<b>Hallo</b>","text":"Hallo"}],)"
    R"("subfolders":[{"id":"f2","name":"Innen","snippets":[],"subfolders":[]}]}])";
const std::string kRebuild = "set_tray_menu main-tray";

class SyncPass : public ::testing::Test {
 protected:
  SyncPass() {
    (void)mp.platform().shell.create_tray_icon(
        {std::string(kTrayId), {}, true, "Schnipselhort", {}, true, {}});
    sign_in(server.base(), "tok-1");
    mp.clear_requests();
  }

  HttpClientFactory factory() {
    return [this](std::stop_token) -> Result<std::unique_ptr<HttpClient>> {
      return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(ca_pem, timeout));
    };
  }
  void sign_in(std::string server_url, std::optional<std::string> token) {
    app->state.config.with([&](Config& config) {
      config.server = std::move(server_url);
      config.token = std::move(token);
    });
  }
  // Runs a pass on the main thread, so the menu rebuilds it asks for happen in place.
  void pass() { sync_library(*app); }
  std::string status() { return app->state.sync_status.get(); }
  // The events and menu rebuilds, in order.
  std::vector<std::string> effects() {
    std::vector<std::string> out;
    for (auto& r : mp.requests()) {
      if (r.starts_with("emit ") || r == kRebuild) out.push_back(r);
    }
    return out;
  }
  std::filesystem::path cache_file() { return *cache_path(*app); }
  std::string known_sent(size_t i) {
    auto target = server.seen().at(i).target;
    return target.substr(target.find("known="));
  }

  test::TempDir dir;
  MemoryPlatform mp{dir.path()};
  TestServer server;
  std::string ca_pem{embedded_ca_roots()};
  std::chrono::milliseconds timeout = 5s;
  std::shared_ptr<App> app = std::make_shared<App>(mp.platform(), "https://default.example", factory());
};

TEST_F(SyncPass, StatusOfEachKindOfAnswer) {
  const struct {
    int http_status;
    std::string body;
    const char* status;
  } cases[] = {
      {200, "{\"unchanged\":true}", "ok"},
      {200, "{\"unchanged\":true}\r\n \t", "ok"},
      {401, "{\"unchanged\":true}", "auth"},
      {401, "", "auth"},
      {403, "garbage", "password"},
      {201, "{\"unchanged\":true}", "offline"},
      {204, "", "offline"},
      {304, "", "offline"},
      {404, "{\"unchanged\":true}", "offline"},
      {500, "", "offline"},
      {200, "", "offline"},
      {200, "   ", "offline"},
      {200, "{\"unchanged\":true}x", "offline"},
      {200, "{\"unchanged\":true}{}", "offline"},
      {200, "<html>", "offline"},
      {200, "{\"unchanged\":\"yes\"}", "offline"},
      {200, "{\"unchanged\":true,\"unchanged\":true}", "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.http_status) + " " + c.body);
    app->state.sync_status.set("");
    mp.clear_requests();
    server.answer(c.http_status, c.body);
    pass();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(effects(),
              (std::vector<std::string>{"emit sync-status \"" + std::string(c.status) + "\"", kRebuild}));
    EXPECT_EQ(app->state.cache.get(), Cache{});
  }
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(SyncPass, FailuresBeforeAnyAnswerAreOffline) {
  int closed_port;
  {
    TestServer gone;
    closed_port = gone.port();
  }
  const struct {
    const char* name;
    std::string server;
    std::string token;
  } cases[] = {
      {"nobody listens", "http://127.0.0.1:" + std::to_string(closed_port), "tok"},
      {"empty server gives a relative URL", "", "tok"},
      {"scheme other than http(s)", "ftp://127.0.0.1:" + std::to_string(server.port()), "tok"},
      {"token with a line feed", server.base(), "tok\nX-Injected: 1"},
      {"token with DEL", server.base(), "tok\x7f"},
  };
  server.answer(200, "{\"unchanged\":true}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->state.sync_status.set("ok");
    sign_in(c.server, c.token);
    pass();
    EXPECT_EQ(status(), "offline");
  }
  EXPECT_EQ(server.count(), 0u);
}

TEST_F(SyncPass, FirstAnswerAfterSignInStoresWritesAndAnnouncesTheLibraryThenTheStatus) {
  server.answer(200, kLibraryBody);
  pass();
  EXPECT_EQ(known_sent(0), "known=");
  EXPECT_EQ(status(), "ok");
  EXPECT_EQ(effects(), (std::vector<std::string>{"emit library " + kLibraryEvent, kRebuild,
                                                 "emit sync-status \"ok\"", kRebuild}));
  Cache cache = app->state.cache.get();
  EXPECT_EQ(cache.version, "v2");
  ASSERT_EQ(cache.folders.size(), 1u);
  EXPECT_EQ(cache.folders[0].snippets[0].name, "Gruß");
  EXPECT_EQ(read_cache(read_file(cache_file())), cache);
  // The rebuilt menu shows the new folder.
  ASSERT_FALSE(mp.tray_menus().empty());
  EXPECT_EQ(mp.tray_menus().back()[0].text, "Briefe");

  // The same library again, not marked unchanged: stored, written, sent and shown again; the status stays.
  mp.clear_requests();
  std::filesystem::remove(cache_file());
  pass();
  EXPECT_EQ(known_sent(1), "known=v2");
  EXPECT_EQ(effects(), (std::vector<std::string>{"emit library " + kLibraryEvent, kRebuild}));
  EXPECT_TRUE(std::filesystem::exists(cache_file()));

  // Unchanged: nothing at all happens while the status is already "ok".
  mp.clear_requests();
  std::filesystem::remove(cache_file());
  server.answer(200, "{\"unchanged\":true,\"version\":\"v9\",\"folders\":[]}");
  pass();
  EXPECT_EQ(known_sent(2), "known=v2");
  EXPECT_TRUE(effects().empty());
  EXPECT_EQ(app->state.cache.get(), cache);
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(SyncPass, UnchangedOnlySetsTheStatus) {
  Cache held{"v1", {Folder{"f", "Alt", {}, {}}}};
  app->state.cache.set(held);
  server.answer(200, "{\"unchanged\":true}");
  pass();
  EXPECT_EQ(known_sent(0), "known=v1");
  EXPECT_EQ(effects(), (std::vector<std::string>{"emit sync-status \"ok\"", kRebuild}));
  EXPECT_EQ(app->state.cache.get(), held);
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(SyncPass, AnEmptyAnswerEmptiesTheLibraryWithVersionNull) {
  app->state.cache.set(Cache{"v1", {Folder{"f", "Alt", {}, {}}}});
  app->state.sync_status.set("ok");
  server.answer(200, "{}");
  pass();
  EXPECT_EQ(app->state.cache.get(), (Cache{"null", {}}));
  EXPECT_EQ(effects(), (std::vector<std::string>{"emit library []", kRebuild}));
  EXPECT_EQ(read_cache(read_file(cache_file())), (Cache{"null", {}}));
  pass();
  EXPECT_EQ(known_sent(1), "known=null");
}

TEST_F(SyncPass, AnyVersionValueIsStoredAsText) {
  const struct {
    const char* version_json;
    const char* stored;
  } cases[] = {{"7", "7"}, {"\"7\"", "7"}, {"true", "true"}, {"null", "null"}, {"\"a\\\"b\"", "a\"b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_json);
    server.answer(200, std::string("{\"version\":") + c.version_json + ",\"folders\":[]}");
    pass();
    EXPECT_EQ(app->state.cache.get().version, c.stored);
  }
}

TEST_F(SyncPass, TheRequestUrl) {
  server.answer(200, "{\"unchanged\":true}");
  const struct {
    const char* name;
    std::string server;
    std::string version;
    std::string target;
  } cases[] = {
      {"trailing slashes after a path", server.base() + "/base///", "v1", "/base/api/library?known=v1"},
      {"empty version", server.base(), "", "/api/library?known="},
      {"space and quote", server.base(), "a b\"c", "/api/library?known=a%20b%22c"},
      {"\"#\" ends the query", server.base(), "v1#rest", "/api/library?known=v1"},
      {"non-ASCII", server.base(), "ä", "/api/library?known=%C3%A4"},
      {"already encoded stays", server.base(), "%41&x=1", "/api/library?known=%41&x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.server, "tok-1");
    app->state.cache.set(Cache{c.version, {}});
    size_t before = server.count();
    pass();
    ASSERT_EQ(server.count(), before + 1);
    EXPECT_EQ(server.seen().back().target, c.target);
    EXPECT_EQ(server.seen().back().values("Authorization"), std::vector<std::string>{"Bearer tok-1"});
    EXPECT_EQ(status(), "ok");
  }
}

// What the program holds before an answer that must not touch it: the library, the file's exact bytes.
class SyncPassWithCache : public SyncPass {
 protected:
  SyncPassWithCache() {
    app->state.cache.set(held);
    save_cache(*app);
    held_bytes = read_file(cache_file());
    app->state.sync_status.set("ok");
    mp.clear_requests();
  }
  void expect_untouched() {
    EXPECT_EQ(app->state.cache.get(), held);
    EXPECT_EQ(read_file(cache_file()), held_bytes);
    EXPECT_EQ(effects(), (std::vector<std::string>{"emit sync-status \"offline\"", kRebuild}));
  }

  const Cache held{"v1", {Folder{"f", "Alt", {Snippet{"s", "Gruß", "<b>x</b>", "x"}}, {}}}};
  std::string held_bytes;
};

TEST_F(SyncPassWithCache, AnAnswerPastTheSizeLimitIsAFailedDownload) {
  // A readable library followed by white space past the limit; an endless answer is cut off the same way.
  server.on_get([](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kMaxAnswerBytes + 1, "application/json",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string spaces(64 * 1024, ' ');
                               if (offset == 0) return sink.write("{\"version\":\"v2\",\"folders\":[]}", 29);
                               return sink.write(spaces.data(), std::min(length, spaces.size()));
                             });
  });
  pass();
  EXPECT_EQ(status(), "offline");
  expect_untouched();
}

TEST_F(SyncPassWithCache, AVersionLongerThanTheLimitIsRefusedLikeAnUnreadableAnswer) {
  const std::string longest(kMaxVersionLength, 'v');
  const std::string too_long = longest + "v";
  server.answer(200, "{\"version\":\"" + too_long + "\",\"folders\":[]}");
  pass();
  EXPECT_EQ(status(), "offline");
  expect_untouched();
  // Measured as the stored text: a number or array as long counts the same.
  server.answer(200, "{\"version\":[\"" + std::string(kMaxVersionLength, 'v') + "\"],\"folders\":[]}");
  pass();
  EXPECT_EQ(app->state.cache.get(), held);
  // An unchanged answer uses no version at all, however long.
  server.answer(200, "{\"unchanged\":true,\"version\":\"" + too_long + "\"}");
  pass();
  EXPECT_EQ(status(), "ok");
  EXPECT_EQ(app->state.cache.get(), held);
  // The longest version is kept and sent back as it is.
  server.answer(200, "{\"version\":\"" + longest + "\",\"folders\":[]}");
  pass();
  EXPECT_EQ(app->state.cache.get(), (Cache{longest, {}}));
  pass();
  EXPECT_EQ(known_sent(server.count() - 1), "known=" + longest);
}

// A cache written before long versions were refused must not stop syncing: such a version is not sent, so the
// server answers with the whole library, which replaces it.
TEST_F(SyncPass, AHeldVersionTooLongForTheUrlIsNotSent) {
  const std::string nine_mib(size_t{9} << 20, '7');
  for (const std::string& version : {std::string(kMaxVersionLength + 1, 'v'), nine_mib}) {
    SCOPED_TRACE(version.size());
    app->state.cache.set(Cache{version, {}});
    server.answer(200, kLibraryBody);
    pass();
    EXPECT_EQ(known_sent(server.count() - 1), "known=");
    EXPECT_EQ(status(), "ok");
    EXPECT_EQ(app->state.cache.get().version, "v2");
  }
}

TEST_F(SyncPass, WithoutATokenOrAClientNothingIsSentAndTheStatusStays) {
  server.answer(200, kLibraryBody);
  app->state.sync_status.set("offline");

  sign_in(server.base(), std::nullopt);
  pass();

  sign_in(server.base(), "tok-1");
  app->make_http_client = [](std::stop_token) -> Result<std::unique_ptr<HttpClient>> {
    return fail("no client");
  };
  pass();
  app->make_http_client = nullptr;
  pass();

  EXPECT_EQ(server.count(), 0u);
  EXPECT_EQ(status(), "offline");
  EXPECT_TRUE(effects().empty());
}

TEST_F(SyncPass, AStalledBodyRunsIntoTheTimeOut) {
  timeout = 300ms;
  app->make_http_client = factory();
  server.on_get([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kLibraryBody.size(), "application/json",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(kLibraryBody.data(), 20);
                                 return true;
                               }
                               server.hold(5s);
                               return false;
                             });
  });
  auto started = std::chrono::steady_clock::now();
  pass();
  // The server would break the body off only after 5 s; the pass gave up long before.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(status(), "offline");
  EXPECT_EQ(app->state.cache.get(), Cache{});
}

TEST_F(SyncPass, OverHttpsWithTrustedRoots) {
  test::TestTls tls;
  TestServer secure(&tls);
  secure.answer(200, kLibraryBody);
  sign_in(secure.base(), "tok-1");
  pass();
  EXPECT_EQ(status(), "offline");  // the program's own roots do not know the test authority

  ca_pem = tls.ca_pem();
  pass();
  EXPECT_EQ(status(), "ok");
  EXPECT_EQ(app->state.cache.get().version, "v2");
}

TEST_F(SyncPass, AnAnswerForASessionThatEndedMeanwhileIsNotStored) {
  const struct {
    const char* name;
    std::string server_suffix;
    std::optional<std::string> token;  // none: signed out
  } cases[] = {
      {"signed out", "", std::nullopt},
      {"signed in as someone else", "", "tok-2"},
      {"other server", "/other", "tok-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(server.base(), "tok-1");
    app->state.sync_status.set("");
    app->state.cache.set(Cache{});
    mp.clear_requests();
    server.on_get([&](const httplib::Request&, httplib::Response& res) {
      server.wait_for_release();
      res.set_content(kLibraryBody, "application/json");
    });
    size_t before = server.count();
    std::thread sync([&] { pass(); });
    ASSERT_TRUE(server.wait_for_count(before + 1));
    sign_in(server.base() + c.server_suffix, c.token);
    server.release();
    sync.join();
    mp.run_posted_tasks();
    EXPECT_EQ(app->state.cache.get(), Cache{});
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(effects().empty());
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
  }
}

}  // namespace
}  // namespace sh
