// The reference server's REST API: sign-in, sessions, password change, per-user library, library saves,
// departments, users and CORS, each through real HTTP against the server binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>

#include "devserver_harness.h"
#include "temp_dir.h"

namespace sh::devserver_test {
namespace {

// Six users, two departments and a three-folder library:
//   A (shared with sales as a whole) > A1;  B > B1 (only s-b12 shared with support);  C (shared with nobody,
//   carrying keys the server does not know).
const char* kSeed = R"({
  "users": [
    {"id": "u-admin", "username": "admin", "displayName": "Ada Admin", "password": "admin-pass-1", "isAdmin": true},
    {"id": "u-alice", "username": "alice", "password": "alice-pass-1", "departmentIds": ["d-sales"]},
    {"id": "u-bob", "username": "bob", "password": "bob-pass-1"},
    {"id": "u-carol", "username": "carol", "password": "carol-pass-1"},
    {"id": "u-dave", "username": "dave", "password": "dave-pass-1", "active": false},
    {"id": "u-erin", "username": "erin", "password": "erin-pass-1", "mustChangePassword": true,
     "departmentIds": ["d-sales"]}
  ],
  "departments": [
    {"id": "d-sales", "name": "Vertrieb", "shares": [{"type": "folder", "id": "f-a"}]},
    {"id": "d-support", "name": "Kundenservice", "memberIds": ["u-bob"],
     "shares": [{"type": "snippet", "id": "s-b12"}]}
  ],
  "library": {"folders": [
    {"id": "f-a", "name": "A", "snippets": [{"id": "s-a1", "name": "a1", "html": "<b>a</b>", "text": "a"}],
     "subfolders": [{"id": "f-a1", "name": "A1", "snippets": [{"id": "s-a11", "name": "a11"}]}]},
    {"id": "f-b", "name": "B", "snippets": [{"id": "s-b1", "name": "b1"}, {"id": "s-b2", "name": "b2"}],
     "subfolders": [{"id": "f-b1", "name": "B1",
                     "snippets": [{"id": "s-b11", "name": "b11"}, {"id": "s-b12", "name": "b12"}]}]},
    {"id": "f-c", "name": "C", "color": "red", "snippets": [{"id": "s-c1", "name": "c1", "pinned": true}]}
  ]}
})";

// A tree as folder and snippet ids only: "f-a{s-a1,f-a1{s-a11}}".
std::string outline(const json& folders) {
  // Each level joins its folders with commas and puts snippets before subfolders. For folder A,
  // inner becomes "s-a1", the recursion returns "f-a1{s-a11}", and the result is
  // "f-a{s-a1,f-a1{s-a11}}".
  std::string out;
  for (const auto& f : folders) {
    if (!out.empty()) out += ",";
    std::string inner;
    // The folders are const, and reading a missing key of a const json object is undefined.
    // Callers therefore pass server answers, where every folder carries both lists.
    for (const auto& s : f["snippets"]) inner += (inner.empty() ? "" : ",") + s["id"].get<std::string>();
    std::string subs = outline(f["subfolders"]);
    // The comma depends on inner: a folder without visible snippets gives "f-b{f-b1{s-b12}}" with
    // no stray comma after the brace.
    if (!subs.empty()) inner += (inner.empty() ? "" : ",") + subs;
    out += f["id"].get<std::string>() + "{" + inner + "}";
  }
  return out;
}

// Starts a server of its own for each test from the same seed, so tests may change users, shares
// and folders freely. Requests go through call(), and the effect of a change is mostly read back
// through the administrator's overview. That makes admin_ a precondition of nearly every helper: a
// test that ended this session would lose its view of the state.
class DevServerApi : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = dir_.file("seed.json", kSeed).string();
    server_ = std::make_unique<DevServer>(std::vector<std::string>{"--seed", seed_});
    admin_ = server_->login("admin", "admin-pass-1");
    // Stops here if the sign-in fails; otherwise each later check would fail with a misleading
    // 401.
    ASSERT_FALSE(admin_.empty());
  }
  // Ends the server while the temporary directory with its seed file still exists.
  void TearDown() override { server_.reset(); }

  // Sends a JSON body, an empty object by default. Tests that need a raw or an empty body use
  // server_->call directly.
  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const json& body = json::object()) {
    return server_->call(method, path, token, body);
  }
  // Uses EXPECT because an ASSERT macro cannot be used in a function that returns a value.
  json overview() {
    auto a = call("GET", "/api/admin/overview", admin_);
    EXPECT_EQ(a.status, 200);
    return a.body;
  }
  // The record with this id in the overview's list `users` or `departments`; null when there is none.
  json overview_record(const char* list, const std::string& id) {
    // The local variable keeps the answer alive. Looping over overview()[list] directly would walk
    // a list whose temporary owner is already gone.
    json all = overview();
    for (const auto& record : all[list])
      if (record["id"] == id) return record;
    // Becomes a JSON null, so a test can compare a deleted record with nullptr. Indexing that null
    // by key gives null again, so a missing record shows up as a failed comparison and not as an
    // exception.
    return nullptr;
  }
  json user_record(const std::string& id) { return overview_record("users", id); }
  json department(const std::string& id) { return overview_record("departments", id); }
  // An empty known version asks for the full library. The value is put into the address unescaped
  // here, so it must consist of characters that may stand in a query.
  Answer library(const std::string& token, const std::string& known = "") {
    return server_->call("GET", "/api/library?known=" + known, token);
  }
  // Version of the whole library, needed as the base of a save. It is not the version a user gets
  // from /api/library, which follows that user's own view.
  std::string library_version() { return overview()["library"]["version"].get<std::string>(); }

  test::TempDir dir_;
  std::string seed_;
  std::unique_ptr<DevServer> server_;
  std::string admin_;
};

// Checks the common error shape: an object with a non-empty text under "error". The ASSERTs leave
// only this helper, not the calling test, and they protect the const lookups that follow them.
void expect_error(const Answer& a, int status) {
  EXPECT_EQ(a.status, status);
  ASSERT_TRUE(a.body.is_object()) << "status " << a.status;
  ASSERT_TRUE(a.body.contains("error"));
  EXPECT_TRUE(a.body["error"].is_string());
  EXPECT_FALSE(a.body["error"].get<std::string>().empty());
}

TEST_F(DevServerApi, SignInAnswersTokenAndUserOrRefusesWith401) {
  auto ok = call("POST", "/api/login", "", {{"username", "alice"}, {"password", "alice-pass-1"}});
  ASSERT_EQ(ok.status, 200);
  // 64 lowercase hex digits, that is 32 bytes.
  EXPECT_TRUE(std::regex_match(ok.body["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  const json& user = ok.body["user"];
  EXPECT_EQ(user["id"], "u-alice");
  EXPECT_EQ(user["username"], "alice");
  // The seed gives alice no display name; the key is still present, as an empty text.
  EXPECT_EQ(user["displayName"], "");
  EXPECT_EQ(user["isAdmin"], false);
  EXPECT_EQ(user["mustChangePassword"], false);
  EXPECT_EQ(user["active"], true);
  EXPECT_EQ(user["departmentIds"], json::array({"d-sales"}));
  EXPECT_TRUE(std::regex_match(user["lastLogin"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(user_record("u-carol")["lastLogin"], "") << "never signed in";
  EXPECT_NE(server_->login("alice", "alice-pass-1"), ok.body["token"]) << "every sign-in gets its own token";

  // The first four bodies are well-formed and fail on the account or the password, giving 401. The
  // last two are malformed, a missing and a non-text password, and give 400.
  struct Case {
    const char* name;
    json body;
    int status;
  } cases[] = {
      {"wrong password", {{"username", "alice"}, {"password", "alice-pass-2"}}, 401},
      {"unknown user", {{"username", "mallory"}, {"password", "alice-pass-1"}}, 401},
      {"user name is case-sensitive", {{"username", "Alice"}, {"password", "alice-pass-1"}}, 401},
      {"inactive user", {{"username", "dave"}, {"password", "dave-pass-1"}}, 401},
      {"missing password", {{"username", "alice"}}, 400},
      {"password of wrong type", {{"username", "alice"}, {"password", 12345678}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call("POST", "/api/login", "", c.body);
    expect_error(a, c.status);
    // A refusal must not hand out a token alongside the error.
    EXPECT_FALSE(a.body.contains("token"));
  }
}

TEST_F(DevServerApi, EveryOtherEndpointWantsAKnownBearerToken) {
  // The second token has exactly the form of a real one, so its refusal comes from the lookup and
  // not from a format check.
  for (const std::string& token : {std::string(), std::string(64, 'a')}) {
    // The first entry spells out std::pair so that the type of the bare braces after it can be
    // deduced.
    for (auto [method, path] : {std::pair{"GET", "/api/me"},
                                {"GET", "/api/library?known="},
                                {"POST", "/api/me/password"},
                                {"POST", "/api/logout"},
                                {"GET", "/api/admin/overview"},
                                {"PUT", "/api/admin/library"},
                                {"POST", "/api/admin/departments"},
                                {"DELETE", "/api/admin/users/u-bob"}}) {
      SCOPED_TRACE(std::string(method) + " " + path + (token.empty() ? " without token" : " unknown token"));
      // The body is valid JSON and the addressed user exists, so nothing but the token can be the
      // reason for the 401.
      expect_error(server_->call(method, path, token, std::string("{}")), 401);
    }
  }
  auto me = call("GET", "/api/me", admin_);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["id"], "u-admin");

  // Signing out ends just the session whose token was sent; the administrator's goes on working.
  std::string alice = server_->login("alice", "alice-pass-1");
  ASSERT_EQ(call("POST", "/api/logout", alice).status, 200);
  expect_error(call("GET", "/api/me", alice), 401);
  EXPECT_EQ(call("GET", "/api/me", admin_).status, 200) << "other sessions stay";
}

TEST_F(DevServerApi, AStartPasswordBlocksTheLibraryUntilChanged) {
  auto signin = call("POST", "/api/login", "", {{"username", "erin"}, {"password", "erin-pass-1"}});
  ASSERT_EQ(signin.status, 200);
  EXPECT_EQ(signin.body["user"]["mustChangePassword"], true);
  std::string erin = signin.body["token"];
  // 403 and not 401: the session is valid, but the library stays closed. /api/me remains open, so
  // a client can still see that a change is due.
  expect_error(library(erin), 403);
  EXPECT_EQ(call("GET", "/api/me", erin).status, 200);

  struct Case {
    const char* name;
    json body;
  } refused[] = {
      {"wrong current password", {{"currentPassword", "nope"}, {"newPassword", "erin-new-pass"}}},
      {"new password too short", {{"currentPassword", "erin-pass-1"}, {"newPassword", "1234567"}}},
      {"new password equals the old", {{"currentPassword", "erin-pass-1"}, {"newPassword", "erin-pass-1"}}},
      {"missing new password", {{"currentPassword", "erin-pass-1"}}},
  };
  // Each body breaks one rule. A wrong current password gives 400 here, not the 401 of a failed
  // sign-in, so a client does not take it for a lost session. The short password has seven
  // characters.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expect_error(call("POST", "/api/me/password", erin, c.body), 400);
    EXPECT_EQ(call("GET", "/api/me", erin).status, 200) << "a refused change keeps the session";
  }

  auto changed = call("POST", "/api/me/password", erin,
                      {{"currentPassword", "erin-pass-1"}, {"newPassword", "erin-pass-2"}});
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body["user"]["mustChangePassword"], false);
  // The token from before the change is used on purpose: changing one's own password keeps the
  // session and opens the library for it.
  auto lib = library(erin);
  ASSERT_EQ(lib.status, 200);
  // erin belongs to sales, which shares folder A as a whole.
  EXPECT_EQ(outline(lib.body["folders"]), "f-a{s-a1,f-a1{s-a11}}");
  EXPECT_TRUE(server_->login("erin", "erin-pass-1").empty());
  EXPECT_FALSE(server_->login("erin", "erin-pass-2").empty());
}

TEST_F(DevServerApi, EachUserSeesWhatTheirDepartmentsShare) {
  // The expected trees follow from the seed's shares. The administrator has no department and
  // still gets the whole library.
  struct Case {
    const char* user;
    const char* password;
    const char* tree;
  } cases[] = {
      {"alice", "alice-pass-1", "f-a{s-a1,f-a1{s-a11}}"},  // a shared folder brings its subtree
      {"bob", "bob-pass-1", "f-b{f-b1{s-b12}}"},           // a single snippet with its path
      {"carol", "carol-pass-1", ""},                       // no department, nothing
      {"admin", "admin-pass-1", "f-a{s-a1,f-a1{s-a11}},f-b{s-b1,s-b2,f-b1{s-b11,s-b12}},f-c{s-c1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto a = library(server_->login(c.user, c.password));
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(a.body["version"].is_string());
    EXPECT_EQ(outline(a.body["folders"]), c.tree);
  }
  // What a user receives holds the record keys, with html and text present even where the library had none.
  auto alice = library(server_->login("alice", "alice-pass-1")).body;
  // Compares the complete record, so an additional key would fail as well as a missing one.
  EXPECT_EQ(alice["folders"][0]["snippets"][0],
            json({{"id", "s-a1"}, {"name", "a1"}, {"html", "<b>a</b>"}, {"text", "a"}}));
  // The seed gives s-a11 neither html nor text; the server fills in an empty text.
  EXPECT_EQ(alice["folders"][0]["subfolders"][0]["snippets"][0]["html"], "");

  // Both kinds of share in one department, and a folder share covering a snippet share.
  ASSERT_EQ(call("PATCH", "/api/admin/departments/d-support", admin_,
                 {{"shares",
                   {{{"type", "snippet"}, {"id", "s-b12"}},
                    {{"type", "folder"}, {"id", "f-c"}},
                    {{"type", "snippet"}, {"id", "s-c1"}},
                    {{"type", "folder"}, {"id", "f-gone"}}}}})
                .status,
            200);
  // s-c1 is shared both directly and through folder C, yet appears once. The share of f-gone names
  // no existing folder: it is accepted and adds nothing.
  EXPECT_EQ(outline(library(server_->login("bob", "bob-pass-1")).body["folders"]),
            "f-b{f-b1{s-b12}},f-c{s-c1}");
}

TEST_F(DevServerApi, KnownVersionAnswersUnchangedUntilTheViewChanges) {
  std::string alice = server_->login("alice", "alice-pass-1");
  auto first = library(alice);
  std::string v1 = first.body["version"];
  // The whole answer is this one key; neither a version nor folders are sent along.
  EXPECT_EQ(library(alice, v1).body, json({{"unchanged", true}}));
  // An unrecognised version gets the full answer with the same version as before, so the version
  // depends on the content and not on the request.
  EXPECT_EQ(library(alice, "something-else").body["version"], v1);

  // A save that changes only what alice cannot see leaves her version alone...
  json folders = overview()["library"]["folders"];
  // Index 2 is folder C, which no department shares.
  folders[2]["name"] = "C renamed";
  ASSERT_EQ(
      call("PUT", "/api/admin/library", admin_, {{"baseVersion", library_version()}, {"folders", folders}})
          .status,
      200);
  // The library's own version has moved on with that save, but alice's has not, because her part
  // is the same.
  EXPECT_EQ(library(alice, v1).body, json({{"unchanged", true}}));

  // ...while a save, a share and a membership change that reach her each give a new version.
  folders[0]["subfolders"][0]["snippets"][0]["text"] = "changed";
  // The base version is fetched anew because the save above replaced it; reusing the earlier one
  // would be refused as stale. Folder A1's snippet, changed here, is within alice's share.
  ASSERT_EQ(
      call("PUT", "/api/admin/library", admin_, {{"baseVersion", library_version()}, {"folders", folders}})
          .status,
      200);
  std::string v2 = library(alice, v1).body["version"];
  EXPECT_NE(v2, v1);

  // The list replaces the old shares as a whole, so f-a has to be repeated to stay shared. In
  // nlohmann json, braces holding only pairs that begin with a text form an object and other lists
  // an array, hence the extra level around the share objects.
  ASSERT_EQ(call("PATCH", "/api/admin/departments/d-sales", admin_,
                 {{"shares", {{{"type", "folder"}, {"id", "f-a"}}, {{"type", "snippet"}, {"id", "s-b1"}}}}})
                .status,
            200);
  auto after_share = library(alice, v2).body;
  // Folder B comes along as the path to s-b1, without its other snippet and without B1.
  EXPECT_EQ(outline(after_share["folders"]), "f-a{s-a1,f-a1{s-a11}},f-b{s-b1}");
  std::string v3 = after_share["version"];

  // An empty member list takes alice out of her only department.
  ASSERT_EQ(call("PATCH", "/api/admin/departments/d-sales", admin_, {{"memberIds", json::array()}}).status,
            200);
  auto after_leaving = library(alice, v3).body;
  // A user without shares gets an empty list, not a missing key, and this empty view has a version
  // of its own.
  EXPECT_EQ(after_leaving["folders"], json::array());
  EXPECT_NE(after_leaving["version"], v3);
}

TEST_F(DevServerApi, LibrarySaveStoresTheTreeAndRefusesAStaleBase) {
  // The untouched library, whose version serves below first as a valid base and then as a stale
  // one.
  json start = overview()["library"];
  EXPECT_TRUE(start["version"].is_string());
  EXPECT_EQ(start["folders"][2]["color"], "red") << "keys the server does not know are kept";
  EXPECT_EQ(start["folders"][2]["snippets"][0]["pinned"], true);
  EXPECT_EQ(start["folders"][2]["subfolders"], json::array()) << "every folder carries both lists";

  // "x-order" and "tag" are keys the server does not know, one on a folder and one on a snippet.
  // The inner folder leaves out both of its lists.
  json tree = json::parse(R"([{"id": "n1", "name": "Neu", "x-order": 3,
                               "snippets": [{"id": "n1s", "name": "s", "html": "<i>x</i>", "text": "x", "tag": [1]}],
                               "subfolders": [{"id": "n2", "name": "Leer"}]}])");
  auto saved =
      call("PUT", "/api/admin/library", admin_, {{"baseVersion", start["version"]}, {"folders", tree}});
  ASSERT_EQ(saved.status, 200);
  ASSERT_TRUE(saved.body["version"].is_string());
  EXPECT_NE(saved.body["version"], start["version"]);

  json stored = overview()["library"];
  EXPECT_EQ(stored["version"], saved.body["version"]);
  // The server completes missing lists, so the expected tree gets them too: n2 becomes a folder
  // with empty snippets and subfolders. Everything else must come back exactly as sent, including
  // the unknown keys.
  tree[0]["subfolders"][0]["snippets"] = json::array();
  tree[0]["subfolders"][0]["subfolders"] = json::array();
  EXPECT_EQ(stored["folders"], tree);

  // The start version is now one save behind. Had this request been accepted, its empty folder
  // list would have wiped the library, which is what the comparison below would show.
  auto stale = call("PUT", "/api/admin/library", admin_,
                    {{"baseVersion", start["version"]}, {"folders", json::array()}});
  expect_error(stale, 409);
  EXPECT_EQ(overview()["library"], stored) << "a refused save changes nothing";

  // Where a base version is given it is the current one, so the refusal comes from the shape of
  // the body (400) and not from a stale base (409). The last case hides its wrong type inside a
  // snippet, so the check has to go down through the tree.
  struct Case {
    const char* name;
    json body;
  } bad[] = {
      {"no base version", {{"folders", json::array()}}},
      {"no folders", {{"baseVersion", stored["version"]}}},
      {"folders not a list", {{"baseVersion", stored["version"]}, {"folders", "x"}}},
      {"folder without name", {{"baseVersion", stored["version"]}, {"folders", {{{"id", "z"}}}}}},
      {"snippet text not a text",
       {{"baseVersion", stored["version"]},
        {"folders",
         {{{"id", "z"}, {"name", "Z"}, {"snippets", {{{"id", "q"}, {"name", "q"}, {"text", 5}}}}}}}}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    expect_error(call("PUT", "/api/admin/library", admin_, c.body), 400);
  }
  // The five malformed saves also left both content and version alone.
  EXPECT_EQ(overview()["library"], stored);
}

TEST_F(DevServerApi, DepartmentChangesKeepBothSidesOfTheMembership) {
  // The blanks around the name are cut off before it is stored.
  auto created = call("POST", "/api/admin/departments", admin_, {{"name", "  Einkauf "}});
  ASSERT_EQ(created.status, 200);
  std::string id = created.body["id"];
  EXPECT_EQ(department(id),
            json({{"id", id}, {"name", "Einkauf"}, {"memberIds", json::array()}, {"shares", json::array()}}));

  ASSERT_EQ(
      call("PATCH", "/api/admin/departments/" + id, admin_, {{"memberIds", {"u-carol", "u-alice"}}}).status,
      200);
  // Members are listed in the order sent, carol before alice.
  EXPECT_EQ(department(id)["memberIds"], json({"u-carol", "u-alice"}));
  // The new department is appended after the one alice already had; the other side of the
  // membership was updated without a request for the user.
  EXPECT_EQ(user_record("u-alice")["departmentIds"], json({"d-sales", id}));
  EXPECT_EQ(user_record("u-carol")["departmentIds"], json({id}));

  // The list replaces the members as a whole, so leaving carol out removes her.
  ASSERT_EQ(call("PATCH", "/api/admin/departments/" + id, admin_, {{"memberIds", {"u-alice"}}}).status, 200);
  EXPECT_EQ(user_record("u-carol")["departmentIds"], json::array());

  // The same membership set from the user's side.
  ASSERT_EQ(call("PATCH", "/api/admin/users/u-bob", admin_, {{"departmentIds", {id, "d-support"}}}).status,
            200);
  // bob was added through his own record and goes to the end of the department's list.
  EXPECT_EQ(department(id)["memberIds"], json({"u-alice", "u-bob"}));
  ASSERT_EQ(call("PATCH", "/api/admin/users/u-bob", admin_, {{"departmentIds", json::array()}}).status, 200);
  EXPECT_EQ(department(id)["memberIds"], json({"u-alice"}));
  // The seed put bob into support through the department's memberIds. Clearing his own list
  // removes that membership as well, so it does not matter from which side it was made.
  EXPECT_EQ(department("d-support")["memberIds"], json::array());

  ASSERT_EQ(call("PATCH", "/api/admin/departments/" + id, admin_, {{"name", "Einkauf Nord"}}).status, 200);
  EXPECT_EQ(department(id)["name"], "Einkauf Nord");

  // A department is changed by exactly one key per request: two keys or none are refused. A name
  // of nothing but blanks counts as empty, since blanks at the ends are cut.
  struct Case {
    const char* name;
    json body;
    int status;
  } bad[] = {
      {"two keys at once", {{"name", "X"}, {"memberIds", json::array()}}, 400},
      {"no key", json::object(), 400},
      {"unknown member", {{"memberIds", {"u-nobody"}}}, 400},
      {"members not texts", {{"memberIds", {1, 2}}}, 400},
      {"share of unknown type", {{"shares", {{{"type", "drive"}, {"id", "f-a"}}}}}, 400},
      {"empty name", {{"name", "   "}}, 400},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    expect_error(call("PATCH", "/api/admin/departments/" + id, admin_, c.body), c.status);
  }
  // A missing department in the path gives 404, while an unknown member named in the body above
  // gives 400.
  expect_error(call("PATCH", "/api/admin/departments/d-none", admin_, {{"name", "X"}}), 404);
  expect_error(call("POST", "/api/admin/departments", admin_, {{"name", ""}}), 400);

  // Deleting also has to take the department out of its members' lists; alice keeps sales.
  ASSERT_EQ(call("DELETE", "/api/admin/departments/" + id, admin_).status, 200);
  EXPECT_EQ(department(id), nullptr);
  EXPECT_EQ(user_record("u-alice")["departmentIds"], json({"d-sales"}));
  // A second delete finds nothing and says so instead of reporting success.
  expect_error(call("DELETE", "/api/admin/departments/" + id, admin_), 404);
}

TEST_F(DevServerApi, UserAdministration) {
  // User name and display name are sent with blanks around them and stored without.
  auto created = call("POST", "/api/admin/users", admin_,
                      {{"username", " frank "},
                       {"displayName", " Frank F "},
                       {"password", "start-pass"},
                       {"isAdmin", false}});
  ASSERT_EQ(created.status, 200);
  std::string frank_id = created.body["id"];
  json frank = user_record(frank_id);
  EXPECT_EQ(frank["username"], "frank");
  EXPECT_EQ(frank["displayName"], "Frank F");
  EXPECT_EQ(frank["mustChangePassword"], true) << "a start password is changed at the first sign-in";
  EXPECT_EQ(frank["active"], true);
  EXPECT_EQ(frank["departmentIds"], json::array());

  // Collides with the trimmed name: " frank " was stored as "frank".
  expect_error(
      call("POST", "/api/admin/users", admin_, {{"username", "frank"}, {"password", "another-pass"}}), 409);
  // These three requests fail on a short password, a name of nothing but blanks and a text where a
  // boolean is wanted.
  expect_error(call("POST", "/api/admin/users", admin_, {{"username", "gina"}, {"password", "short"}}), 400);
  expect_error(call("POST", "/api/admin/users", admin_, {{"username", "  "}, {"password", "long-enough"}}),
               400);
  expect_error(call("POST", "/api/admin/users", admin_,
                    {{"username", "gina"}, {"password", "long-enough"}, {"isAdmin", "yes"}}),
               400);

  // A new password from an administrator ends the owner's sessions and asks for a new one.
  std::string bob = server_->login("bob", "bob-pass-1");
  // Two sessions for the same user, so that the reset is seen to end both and not just the latest.
  std::string bob2 = server_->login("bob", "bob-pass-1");
  // Unlike a department, a user may be changed by several keys in one request.
  ASSERT_EQ(call("PATCH", "/api/admin/users/u-bob", admin_,
                 {{"displayName", "Bob B"}, {"password", "reset-pass-1"}})
                .status,
            200);
  expect_error(call("GET", "/api/me", bob), 401);
  expect_error(call("GET", "/api/me", bob2), 401);
  EXPECT_TRUE(server_->login("bob", "bob-pass-1").empty());
  auto bob_again = call("POST", "/api/login", "", {{"username", "bob"}, {"password", "reset-pass-1"}});
  ASSERT_EQ(bob_again.status, 200);
  EXPECT_EQ(bob_again.body["user"]["mustChangePassword"], true);
  EXPECT_EQ(bob_again.body["user"]["displayName"], "Bob B");

  // Deactivating locks the account at once; activating lets it in again.
  std::string alice = server_->login("alice", "alice-pass-1");
  ASSERT_EQ(call("PATCH", "/api/admin/users/u-alice", admin_, {{"active", false}}).status, 200);
  // The session from before is refused without waiting for a new sign-in.
  expect_error(call("GET", "/api/me", alice), 401);
  expect_error(call("POST", "/api/login", "", {{"username", "alice"}, {"password", "alice-pass-1"}}), 401);
  // Activates and promotes in one step; the sign-in after it shows that both took effect.
  ASSERT_EQ(call("PATCH", "/api/admin/users/u-alice", admin_, {{"active", true}, {"isAdmin", true}}).status,
            200);
  std::string alice_admin = server_->login("alice", "alice-pass-1");
  EXPECT_EQ(call("GET", "/api/admin/overview", alice_admin).status, 200);

  // An administrator keeps their own rights and account; their own new password needs no second change.
  expect_error(call("PATCH", "/api/admin/users/u-admin", admin_, {{"isAdmin", false}}), 403);
  expect_error(call("PATCH", "/api/admin/users/u-admin", admin_, {{"active", false}}), 403);
  expect_error(call("DELETE", "/api/admin/users/u-admin", admin_), 403);
  // Sending one's own isAdmin and active as true changes nothing and is allowed; the refusals
  // above concern switching them off.
  ASSERT_EQ(call("PATCH", "/api/admin/users/u-admin", admin_,
                 {{"displayName", "Ada"}, {"isAdmin", true}, {"active", true}, {"password", "admin-pass-2"}})
                .status,
            200);
  EXPECT_EQ(user_record("u-admin")["mustChangePassword"], false);
  // The administrator's session outlives their own password change, whereas the reset for bob
  // ended his sessions.
  EXPECT_EQ(call("GET", "/api/me", admin_).status, 200);

  // An unknown department in the body is a bad request, 400; an unknown user in the path, two
  // lines on, is 404.
  expect_error(call("PATCH", "/api/admin/users/u-carol", admin_, {{"departmentIds", {"d-none"}}}), 400);
  expect_error(call("PATCH", "/api/admin/users/u-carol", admin_, {{"password", "short"}}), 400);
  expect_error(call("PATCH", "/api/admin/users/u-none", admin_, {{"displayName", "x"}}), 404);
  EXPECT_EQ(user_record("u-carol")["departmentIds"], json::array()) << "a refused change changes nothing";

  // Deleting removes the user, their sessions and memberships.
  std::string erin = server_->login("erin", "erin-pass-1");
  ASSERT_EQ(call("DELETE", "/api/admin/users/u-erin", admin_).status, 200);
  EXPECT_EQ(user_record("u-erin"), nullptr);
  // The seed placed alice and erin in sales through their own records, so alice alone remains.
  EXPECT_EQ(department("d-sales")["memberIds"], json({"u-alice"}));
  expect_error(call("GET", "/api/me", erin), 401);
  expect_error(call("DELETE", "/api/admin/users/u-erin", admin_), 404);
}

TEST_F(DevServerApi, AdminEndpointsRefuseOtherUsers) {
  // This sign-in has to come before the snapshot further down, because signing in sets the user's
  // lastLogin and would make the two overviews differ.
  std::string alice = server_->login("alice", "alice-pass-1");
  // The bodies are well-formed and the save even carries the current base version, so only the
  // missing rights can cause the refusal. One case has alice trying to make herself an
  // administrator.
  struct Case {
    const char* method;
    const char* path;
    json body;
  } cases[] = {
      {"GET", "/api/admin/overview", nullptr},
      {"PUT", "/api/admin/library", {{"baseVersion", library_version()}, {"folders", json::array()}}},
      {"POST", "/api/admin/departments", {{"name", "X"}}},
      {"PATCH", "/api/admin/departments/d-sales", {{"name", "X"}}},
      {"DELETE", "/api/admin/departments/d-sales", nullptr},
      {"POST", "/api/admin/users", {{"username", "x"}, {"password", "long-enough"}}},
      {"PATCH", "/api/admin/users/u-alice", {{"isAdmin", true}}},
      {"DELETE", "/api/admin/users/u-bob", nullptr},
  };
  json before = overview();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // A null body stands for none and is sent as an empty text; calling dump() on it would send
    // the word "null".
    expect_error(server_->call(c.method, c.path, alice, c.body.is_null() ? "" : c.body.dump()), 403);
  }
  // Nothing may have been carried out before the refusal, which a status check alone would not
  // show.
  EXPECT_EQ(overview(), before);
}

TEST_F(DevServerApi, CorsLetsAnyPageCall) {
  // Browsers send this preflight without the token, so the server must answer it before asking for
  // one, even on an administrator's path.
  auto preflight = server_->call("OPTIONS", "/api/admin/library", "", "",
                                 {{"Origin", "app://localhost"},
                                  {"Access-Control-Request-Method", "PUT"},
                                  {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_GE(preflight.status, 200);
  EXPECT_LT(preflight.status, 300);
  // A missing header reads as an empty text, so the checks below fail cleanly instead of following
  // an end iterator.
  auto header = [](const Answer& a, const char* name) {
    auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "*");
  std::string methods = header(preflight, "Access-Control-Allow-Methods");
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    EXPECT_NE(methods.find(m), std::string::npos) << m;
  std::string headers = header(preflight, "Access-Control-Allow-Headers");
  // Authorization must be named outright: browsers do not count it as covered by a "*" in this
  // header.
  EXPECT_NE(headers.find("Authorization"), std::string::npos);
  EXPECT_NE(headers.find("Content-Type"), std::string::npos);

  // A success, a refusal without token and an unknown path. Error answers need the header as well,
  // because otherwise the browser hides their status and message from the page.
  for (const auto& a :
       {call("GET", "/api/me", admin_), call("GET", "/api/me", ""), call("GET", "/api/nowhere", "")}) {
    SCOPED_TRACE(a.status);
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "*");
    // Browsers reject an answer that carries this header twice, so two places adding it would
    // break the page.
    EXPECT_EQ(a.headers.count("Access-Control-Allow-Origin"), 1u);
  }
}

}  // namespace
}  // namespace sh::devserver_test
