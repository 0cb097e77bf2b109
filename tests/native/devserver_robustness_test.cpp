// The reference server under bad input, across restarts (data file), over TLS and with the demo data.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "devserver_harness.h"
#include "temp_dir.h"

namespace sh::devserver_test {
namespace {

namespace fs = std::filesystem;

// Runs the server as a real child process and judges it from outside: by HTTP status, JSON body,
// the files it leaves and the way its process ends. Tests that need accounts write this seed into
// a temporary folder, start a server on it and sign in for a token that later requests carry. In
// the seed the admin is in the one department, which shares folder f1, while anna is in none.
// Restart tests depend on order: the old process must be gone before the next server opens the
// same data file or port, and snapshots of the file are taken before the step under test.
const char* kSeed = R"({
  "users": [
    {"id": "u1", "username": "admin", "password": "admin-pass-1", "isAdmin": true, "departmentIds": ["d1"]},
    {"id": "u2", "username": "anna", "password": "anna-pass-1"}
  ],
  "departments": [{"id": "d1", "name": "Team", "shares": [{"type": "folder", "id": "f1"}]}],
  "library": {"folders": [{"id": "f1", "name": "Eins", "snippets": [{"id": "s1", "name": "Gruß", "text": "Hallo"}]}]}
})";

using test::TempDir;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The order of the checks matters: a body that was not JSON arrives as null, and looking up a
// missing key in a const json object is undefined, so the object and key checks come before the
// lookup. Status 0 (no answer) and 5xx both count as no refusal.
bool is_refusal(const Answer& a) {
  return a.status >= 400 && a.status < 500 && a.body.is_object() && a.body.contains("error") &&
         a.body["error"].is_string() && !a.body["error"].get<std::string>().empty();
}

TEST(DevServerInput, BadRequestsGetAnErrorText) {
  TempDir dir;
  DevServer server({"--seed", dir.file("seed.json", kSeed).string()});
  std::string admin = server.login("admin", "admin-pass-1");
  ASSERT_FALSE(admin.empty());
  // Well-formed JSON, 200 arrays inside each other, so a refusal cannot come from unbalanced
  // brackets.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
  } cases[] = {
      {"malformed JSON", "POST", "/api/login", "{\"username\": \"admin\", "},
      {"JSON that is no object", "POST", "/api/login", "[\"admin\", \"admin-pass-1\"]"},
      {"empty body", "POST", "/api/admin/departments", ""},
      {"invalid UTF-8", "POST", "/api/admin/departments", "{\"name\": \"\xff\xfe\"}"},
      {"nested too deeply", "PUT", "/api/admin/library", "{\"baseVersion\": " + deep + ", \"folders\": []}"},
      {"wrong type", "POST", "/api/admin/departments", "{\"name\": 7}"},
      {"null where a text belongs", "PATCH", "/api/admin/users/u2", "{\"displayName\": null}"},
      {"wrong type of flag", "PATCH", "/api/admin/users/u2", "{\"active\": \"false\"}"},
      {"unknown user id", "PATCH", "/api/admin/users/u99", "{\"displayName\": \"x\"}"},
      {"unknown department id", "DELETE", "/api/admin/departments/d99", ""},
      {"id with a slash", "DELETE", "/api/admin/users/u2/x", ""},
      {"unknown path", "GET", "/api/unknown", ""},
      {"wrong method", "DELETE", "/api/me", ""},
  };
  // All cases carry the admin's token, so a missing sign-in cannot be what causes the refusal. The
  // body is a std::string, which picks the overload of call() that sends it byte for byte; the
  // json overload would turn it into a quoted JSON string. For GET and DELETE call() sends no
  // body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = server.call(c.method, c.path, admin, c.body);
    EXPECT_TRUE(is_refusal(a)) << a.status << " " << a.body.dump();
  }
  auto me = server.call("GET", "/api/me", admin);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["displayName"], "") << "no refused request changed anything";
}

// Random requests, half of them well-formed in shape but with random values, never bring the server down
// or past a 4xx refusal into a 5xx.
TEST(DevServerInput, RandomRequestsNeverBreakTheServer) {
  TempDir dir;
  DevServer server({"--seed", dir.file("seed.json", kSeed).string()});
  std::string admin = server.login("admin", "admin-pass-1");
  std::string anna = server.login("anna", "anna-pass-1");
  // The fixed seed makes each run draw the same sequence. Plain remainders are used instead of the
  // standard distributions, whose results differ between libraries.
  std::mt19937 rng(20240611);
  // Returns a copy of the element, so it may be handed a temporary vector.
  auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
  const char* methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  const char* paths[] = {"/api/login",
                         "/api/me",
                         "/api/me/password",
                         "/api/library?known=x",
                         "/api/admin/overview",
                         "/api/admin/library",
                         "/api/admin/departments",
                         "/api/admin/departments/d1",
                         "/api/admin/departments/zz",
                         "/api/admin/users",
                         "/api/admin/users/u2",
                         "/api/admin/users/u1",
                         "/api/admin/users/"};
  const char* keys[] = {"username",    "password",        "name",        "memberIds", "shares",
                        "displayName", "departmentIds",   "isAdmin",     "active",    "baseVersion",
                        "folders",     "currentPassword", "newPassword", "type",      "id"};
  // A std::function and not a plain lambda, because the generator calls itself by name for nested
  // values.
  std::function<json(int)> value = [&](int depth) -> json {
    // The depth limit ends the recursion. Up to depth 3 the draw is 0 to 8 and may give an array
    // (6) or an object (7 or 8); from depth 4 on it is 0 to 5, which gives scalars only.
    switch (rng() % (depth > 3 ? 6 : 9)) {
      case 0:
        return nullptr;
      case 1:
        return rng() % 2 == 0;
      case 2:
        // Gives -500 to 499, so negative numbers turn up where a server may expect a count or
        // version.
        return static_cast<int>(rng() % 1000) - 500;
      case 3:
        return pick(std::vector<std::string>{"", "u1", "u2", "d1", "f1", "s1", "folder", "snippet", "x"});
      case 4:
        return "long-password-" + std::to_string(rng());
      case 5:
        return 3.5;
      case 6: {
        json a = json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Up to four draws, but a key drawn twice overwrites its first value, so the object can
        // end up smaller.
        for (unsigned i = rng() % 5; i > 0; --i) o[pick(keys)] = value(depth + 1);
        return o;
      }
    }
  };
  // Broken or unexpected bodies: cut-off JSON, a bare text that is valid JSON but no object, and
  // an escape for half a surrogate pair, which no valid text can contain.
  const std::string junk[] = {"", "{", "}", "nul", "[1,2", "{\"a\":}", "\"text\"", "{\"name\":\"\\ud800\"}"};

  for (int i = 0; i < 400; ++i) {
    std::string body;
    // One third each: junk, a random value of whatever type, and an object with known keys. The
    // last kind gets past a check for an object and reaches the checks of single fields.
    switch (rng() % 3) {
      case 0:
        body = pick(junk);
        break;
      case 1:
        body = value(0).dump();
        break;
      default: {
        json o = json::object();
        for (unsigned k = rng() % 5; k > 0; --k) o[pick(keys)] = value(1);
        body = o.dump();
      }
    }
    // The list is built anew each round because the admin's token may have been replaced at the
    // end of the last one. Anna's is not renewed: should a request end her session, her token just
    // becomes one more invalid one.
    std::string token = pick(std::vector<std::string>{admin, anna, "", "bad"});
    const char* method = pick(methods);
    std::string path = pick(paths);
    auto a = server.call(method, path, token, body);
    // Must come before the check for 5xx: call() reports a crash or a time-out as status 0, which
    // would pass as less than 500.
    ASSERT_NE(a.status, 0) << "no answer to " << method << " " << path << " " << body;
    ASSERT_LT(a.status, 500) << method << " " << path << " " << body << " -> " << a.body.dump();
    if (a.status >= 400) {
      ASSERT_TRUE(is_refusal(a)) << method << " " << path << " " << a.body.dump();
    }
    // Keep the admin signed in so the admin paths stay reachable.
    if (server.call("GET", "/api/me", admin).status != 200) admin = server.login("admin", "admin-pass-1");
  }
  EXPECT_TRUE(server.alive());
}

TEST(DevServerData, StateSurvivesARestartWithoutSecretsInTheFile) {
  TempDir dir;
  fs::path data = dir / "state.json";
  std::string token, version, user_id;
  {
    // Lives in its own block so that its destructor stops the process and waits for it before the
    // file is read and the second server starts.
    DevServer server({"--seed", dir.file("seed.json", kSeed).string(), "--data", data.string()});
    // The constructor returns only after the listening line, so this shows that the state is on
    // disk by then, before a first request.
    ASSERT_TRUE(fs::exists(data)) << "written at start";
    token = server.login("admin", "admin-pass-1");
    auto created = server.call("POST", "/api/admin/users", token,
                               json{{"username", "neu"}, {"password", "start-pass-1"}, {"isAdmin", false}});
    ASSERT_EQ(created.status, 200);
    user_id = created.body["id"];
    auto ov = server.call("GET", "/api/admin/overview", token).body;
    // A copy of the folders with one name changed. It is sent back with the version it was read
    // at, and the version in the answer is kept to compare after the restart.
    json folders = ov["library"]["folders"];
    folders[0]["name"] = "Eins (neu)";
    auto saved = server.call("PUT", "/api/admin/library", token,
                             json{{"baseVersion", ov["library"]["version"]}, {"folders", folders}});
    ASSERT_EQ(saved.status, 200);
    version = saved.body["version"];
    // The mask keeps only the bits for group and others, and none may be set: mode 0600 leaves 0
    // and passes, 0640 leaves 0040 and fails.
    EXPECT_EQ(fs::status(data).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
  }
  std::string file = slurp(data);
  for (const char* secret : {"admin-pass-1", "anna-pass-1", "start-pass-1"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  EXPECT_EQ(file.find(token), std::string::npos) << "sessions are stored as token hashes only";
  // Searches for .tmp anywhere in the name, so a suffix after it, as in state.json.tmp-999999999,
  // is caught too.
  for (const auto& entry : fs::directory_iterator(dir / ""))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file left";

  // The data file wins over the seed, so the seed may stay on the command line.
  DevServer again({"--seed", (dir / "seed.json").string(), "--data", data.string()});
  auto me = again.call("GET", "/api/me", token);
  EXPECT_EQ(me.status, 200) << "sessions survive";
  auto ov = again.call("GET", "/api/admin/overview", token).body;
  EXPECT_EQ(ov["library"]["version"], version);
  EXPECT_EQ(ov["library"]["folders"][0]["name"], "Eins (neu)");
  // Uses call() and not login(), since the user object in the answer is needed as well. It shows
  // that the id, the password and the duty to change it came back from the file.
  auto neu = again.call("POST", "/api/login", "", json{{"username", "neu"}, {"password", "start-pass-1"}});
  ASSERT_EQ(neu.status, 200);
  EXPECT_EQ(neu.body["user"]["id"], user_id);
  EXPECT_EQ(neu.body["user"]["mustChangePassword"], true);
  EXPECT_FALSE(again.login("anna", "anna-pass-1").empty());
}

TEST(DevServerData, ASaveCutShortLeavesTheLastStateAndNoTemporaryFile) {
  TempDir dir;
  fs::path data = dir / "state.json";
  DevServer server({"--seed", dir.file("seed.json", kSeed).string(), "--data", data.string()});
  std::string token = server.login("admin", "admin-pass-1");
  ASSERT_FALSE(token.empty());
  // Taken after the sign-in, because sessions are part of the saved state and the file would
  // otherwise differ from this copy.
  std::string before = slurp(data);

  // From now on the kernel kills the server as soon as a file it writes grows past half the current state:
  // the next save breaks off in the middle.
  rlimit cut{before.size() / 2, before.size() / 2}, no_core{0, 0};
  // SIGXFSZ dumps core by default; a core limit of 0 keeps the deliberate kill from leaving a core
  // file.
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_CORE, &no_core, nullptr), 0);
  // Limits the size of files the process writes, not its sockets or pipes, so the request below
  // still gets through. With a state of 3000 bytes the write is cut at 1500.
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_FSIZE, &cut, nullptr), 0);
  // The answer is not looked at: the server is expected to die while it handles this request.
  server.call("POST", "/api/admin/users", token,
              json{{"username", "neu"}, {"password", "start-pass-1"}, {"isAdmin", false}});
  std::optional<int> status;
  // Polls for up to 5 s (100 times 50 ms). Once wait_status() has collected the child it clears
  // the pid, so the destructor will not signal a number that may belong to another process by
  // then.
  for (int i = 0; i < 100 && !status; ++i) {
    status = server.wait_status();
    if (!status) usleep(50000);
  }
  ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXFSZ) << "killed while saving";

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "")) names.push_back(entry.path().filename());
  // Directory entries come in no particular order, so they are sorted before the comparison with
  // the exact list. The lock file belongs in that list: it stays on disk after its process has
  // died.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"seed.json", "state.json", "state.json.lock"}));
  EXPECT_EQ(slurp(data), before) << "the last complete state stays";

  // What a server killed in the instant between naming its file and renaming it (or an older server) left
  // goes at the next start, which serves the last complete state.
  dir.file("state.json.tmp-999999999", before.substr(0, before.size() / 2));
  DevServer again({"--seed", (dir / "seed.json").string(), "--data", data.string()});
  EXPECT_FALSE(again.login("admin", "admin-pass-1").empty());
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp-999999999"));
}

TEST(DevServerData, UnusableSeedStopsTheStart) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* seed;
  } cases[] = {
      {"not JSON", "{"},
      {"user without password", R"({"users": [{"username": "x"}]})"},
      {"member that does not exist", R"({"departments": [{"name": "T", "memberIds": ["nobody"]}]})"},
      {"folder without id", R"({"library": {"folders": [{"name": "x"}]}})"},
      {"user name twice",
       R"({"users": [{"username": "x", "password": "p"}, {"username": "x", "password": "q"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server that refuses its seed ends without a listening line. read_line() then meets the end
    // of the output and returns an empty string, and the constructor throws because the prefix is
    // missing.
    EXPECT_THROW(DevServer({"--seed", dir.file("bad.json", c.seed).string()}), std::runtime_error);
  }
}

// Two servers must never serve the same port or write the same data file: their states would part ways.
TEST(DevServerStart, APortInUseIsRefusedAndLeavesTheRunningServerAlone) {
  TempDir dir;
  DevServer first({"--seed", dir.file("seed.json", kSeed).string()});
  // The first server was started on port 0 and got a free port from the system, so the address to
  // collide with is known only now.
  const std::string listen = "127.0.0.1:" + std::to_string(first.port());
  std::string token = first.login("anna", "anna-pass-1");
  ASSERT_FALSE(token.empty());

  // run_to_end() passes exactly these arguments, while DevServer would put its own listen address
  // in front. It also captures standard error, which the check of the message needs.
  Ended second = run_to_end(
      {"--listen", listen, "--seed", (dir / "seed.json").string(), "--data", (dir / "second.json").string()});
  // Tells a deliberate refusal from other endings: -1 would mean killed after the time-out or
  // ended by a signal, and 127 that the binary could not be run.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "") << "no listening line";
  EXPECT_NE(second.err.find("cannot listen on " + listen + ": the port is already in use"), std::string::npos)
      << second.err;
  EXPECT_FALSE(fs::exists(dir / "second.json")) << "a refused start writes no state";
  // Every request still reaches the first server, which knows the session.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(first.call("GET", "/api/me", token).status, 200);

  // Once it has ended, the port is free again at once, even with its last connections still closing.
  first.stop();
  DevServer next({"--listen", listen, "--seed", (dir / "seed.json").string()});
  EXPECT_EQ(next.port(), std::stoi(listen.substr(listen.rfind(':') + 1)));
}

TEST(DevServerStart, ADataFileInUseIsRefusedUntilItsServerEnds) {
  TempDir dir;
  fs::path data = dir / "not-yet" / "state.json";  // the lock's folder is made like the data file's
  // Held by pointer so that the test can end this server halfway through with reset().
  auto first = std::make_unique<DevServer>(
      std::vector<std::string>{"--seed", dir.file("seed.json", kSeed).string(), "--data", data.string()});
  std::string token = first->login("admin", "admin-pass-1");
  ASSERT_FALSE(token.empty());
  // After a save the data file is a new file, and the lock still holds.
  ASSERT_EQ(first
                ->call("POST", "/api/admin/users", token,
                       json{{"username", "neu"}, {"password", "start-pass-1"}, {"isAdmin", false}})
                .status,
            200);
  const std::string before = slurp(data);

  Ended second = run_to_end({"--listen", "127.0.0.1:0", "--data", data.string()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("the data file " + data.string() + " is in use by another server"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(slurp(data), before);
  EXPECT_EQ(first->call("GET", "/api/me", token).status, 200);

  // The lock goes with the process, however it ends.
  kill(first->pid(), SIGKILL);
  // kill() returns before the process is gone. The destructor run here waits for the child, so the
  // lock is released before the next server asks for it.
  first.reset();
  // Started without a seed, so the session checked below can only come from the data file.
  DevServer next({"--data", data.string()});
  EXPECT_EQ(next.call("GET", "/api/me", token).status, 200) << "the state is the first server's";
}

// Clients that send a header line every few seconds hold a connection for as long as they like; they must not
// keep the server from answering everybody else.
TEST(DevServerStart, SlowClientsDoNotStarveTheOthers) {
  TempDir dir;
  DevServer server({"--seed", dir.file("seed.json", kSeed).string()});
  std::string token = server.login("anna", "anna-pass-1");
  ASSERT_FALSE(token.empty());

  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The blank line that ends the headers is left out on purpose: the request stays incomplete
    // and the server has to keep waiting for more.
    const std::string start = "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the whole test program.
    ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    slow.push_back(fd);
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock lock(mutex);
    // The wait is both the pause and the stop signal. After 3 s with done still false it returns
    // false and another line goes out; once done is set it returns true and the loop ends without
    // waiting out the pause. The counter gives each round its own header name, X-Slow-0, then
    // X-Slow-1.
    for (int line = 0; !finished.wait_for(lock, std::chrono::seconds(3), [&] { return done; }); ++line) {
      for (int fd : slow) {
        const std::string header = "X-Slow-" + std::to_string(line) + ": still here\r\n";
        send(fd, header.data(), header.size(), MSG_NOSIGNAL);
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server has taken them all by now

  // Across two of the slow clients' lines, every plain request gets its answer within 2 s.
  httplib::Client client("127.0.0.1", server.port());
  // Turns starvation into a failed request: if no answer comes within 2 s, the result is empty.
  client.set_read_timeout(2, 0);
  client.set_connection_timeout(2, 0);
  for (int i = 0; i < 4; ++i) {
    auto res = client.Get("/api/me", {{"Authorization", "Bearer " + token}});
    // Must stay an EXPECT: an ASSERT would return from the test while the thread is still running,
    // and destroying a joinable thread ends the program.
    EXPECT_TRUE(res && res->status == 200) << "request " << i;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  {
    // done is set under the mutex so that the change cannot fall between the thread's check and
    // its going to sleep, where the wake-up would be lost.
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  // The join comes before the sockets are closed, since the thread writes to them and a closed
  // descriptor number can be given out again.
  trickle.join();
  for (int fd : slow) close(fd);
  EXPECT_TRUE(server.alive());
}

// A throw-away self-signed certificate for 127.0.0.1, written as PEM files.
void make_certificate(const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  // ASSERT needs a function returning void and leaves only this helper; the calling test goes on.
  ASSERT_NE(pkey, nullptr);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from a minute ago until an hour from now, so a small clock difference does not make it
  // not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  // Points into the certificate, which keeps ownership, so the name is changed in place and not
  // freed separately.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  // The issuer equal to the subject, together with signing by its own key, is what makes it
  // self-signed.
  X509_set_issuer_name(x, name);
  // Signing comes last because the signature covers all the fields set above. The call returns the
  // signature's length, or 0 on failure.
  ASSERT_GT(X509_sign(x, pkey, EVP_sha256()), 0);
  FILE* f = fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  fclose(f);
  f = fopen(key.c_str(), "w");
  // No cipher and no passphrase: the key is written unencrypted, so the server can load it without
  // asking for a password.
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST(DevServerTls, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  make_certificate(dir / "cert.pem", dir / "key.pem");
  DevServer server({"--seed", dir.file("seed.json", kSeed).string(), "--tls-cert",
                    (dir / "cert.pem").string(), "--tls-key", (dir / "key.pem").string()});
  EXPECT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();
  // Needs its own client, because call() in the harness speaks plain HTTP only.
  httplib::SSLClient client("127.0.0.1", server.port());
  // No authority vouches for a self-signed certificate, so verification would refuse the
  // connection.
  client.enable_server_certificate_verification(false);
  auto res = client.Post("/api/login", R"({"username":"anna","password":"anna-pass-1"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  httplib::Client plain("127.0.0.1", server.port());
  plain.set_read_timeout(2, 0);
  auto refused = plain.Get("/api/me");
  EXPECT_TRUE(!refused || refused->status != 200) << "no plain HTTP on the TLS port";
}

// The demo signs in directly: every printed sign-in works, and every active demo user gets a library.
TEST(DevServerDemo, PrintedSignInsWorkAsTheirMarksSay) {
  DevServer server({"--demo"});
  // The constructor has already taken the listening line, so this heading must be the very next
  // line of output.
  ASSERT_EQ(server.read_line(std::chrono::seconds(5)), "Demo sign-ins (user name / password):");
  int signed_in = 0, deactivated = 0, must_change = 0;
  // Ends at the first empty result, which is a blank line, the end of the output or half a second
  // of silence.
  for (std::string line; !(line = server.read_line(std::chrono::milliseconds(500))).empty();) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    // Splits at white space: "anna / secret (mark)" gives "anna", "/" and "secret". The mark is
    // looked up in the whole line instead.
    std::string user, slash, password;
    in >> user >> slash >> password;
    auto a = server.call("POST", "/api/login", "", json{{"username", user}, {"password", password}});
    // Handled first, because a refused sign-in brings no token or user for the checks below.
    if (line.find("(deactivated: the sign-in is refused)") != std::string::npos) {
      EXPECT_EQ(a.status, 401);
      ++deactivated;
      continue;
    }
    ASSERT_EQ(a.status, 200);
    const bool marked_must_change =
        line.find("(must choose a new password at the first sign-in)") != std::string::npos;
    EXPECT_EQ(a.body["user"]["mustChangePassword"].get<bool>(), marked_must_change);
    auto lib = server.call("GET", "/api/library?known=", a.body["token"].get<std::string>());
    if (marked_must_change) {
      EXPECT_EQ(lib.status, 403) << "the library waits for the new password";
      ++must_change;
      continue;
    }
    ASSERT_EQ(lib.status, 200);
    EXPECT_FALSE(lib.body["folders"].empty());
    ++signed_in;
  }
  // The counts also catch a loop that never ran, for example because no sign-ins were printed.
  EXPECT_GE(signed_in, 3);
  EXPECT_EQ(deactivated, 1);
  EXPECT_EQ(must_change, 1);
}

}  // namespace
}  // namespace sh::devserver_test
