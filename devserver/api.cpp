/*
 * Answers the JSON requests of a small server for sign-in, the snippet library, departments and
 * users, all from one state held in memory. A request enters through handle, route picks the
 * handler by path and method, and the handler checks the session, reads the body, changes the
 * state and has it written to the data file. Anything refused on the way is thrown and becomes the
 * error reply. The state is touched only under the mutex. Handlers that hash a password release it
 * meanwhile and check everything again afterwards. Since nothing is rolled back, checks come
 * before the first change.
 */
#include "api.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "crypto.h"

namespace sh::devserver {
namespace {

// A refusal: thrown inside a handler, turned into the reply by Api::handle. Never leaves this file.
struct Refusal {
  int status;
  std::string message;
};

// Marked noreturn, so callers can test a pointer, refuse, and use the pointer on the next line
// without an else.
[[noreturn]] void refuse(int status, std::string message) {
  throw Refusal{status, std::move(message)};
}

constexpr const char* kNotSignedIn = "Bitte melde dich an.";
// Used alike for an unknown token and for a session whose user has been deleted or deactivated.
constexpr const char* kSessionOver = "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.";
// The same words for an unknown name and a wrong password, so the reply does not tell which of the
// two it was.
constexpr const char* kBadCredentials = "Benutzername oder Passwort ist falsch.";
constexpr const char* kInactive = "Dieses Konto ist deaktiviert. Bitte wende dich an die Verwaltung.";
constexpr const char* kMustChange = "Bitte ändere zuerst dein Passwort.";
constexpr const char* kNotAdmin = "Dafür brauchst du Administratorrechte.";
constexpr const char* kWrongCurrentPassword = "Das aktuelle Passwort ist falsch.";
constexpr const char* kShortPassword = "Das neue Passwort muss mindestens 8 Zeichen lang sein.";
constexpr const char* kNoUser = "Diesen Mitarbeiter gibt es nicht (mehr).";
constexpr const char* kNoDepartment = "Diese Abteilung gibt es nicht (mehr).";
// Measured with utf16_length, not in bytes. The two messages about short passwords spell out the
// 8, so they have to change along with it.
constexpr size_t kMinPasswordLength = 8;

std::string quoted(const std::string& key) {
  return "„" + key + "“";
}

json parse_object(const std::string& body) {
  // The depth is measured on the raw text, before any nested value is built from it.
  if (json_depth(body) > kMaxJsonDepth) refuse(400, "Ungültige Anfrage: das JSON ist zu tief verschachtelt.");
  // Without exceptions a syntax error gives a discarded value, which is refused with 400. A thrown
  // parse error would reach the general handler and answer 500. An empty body counts as a syntax
  // error too.
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object())
    refuse(400, "Ungültige Anfrage: der Inhalt muss ein JSON-Objekt sein.");
  return j;
}

// The pointer refers into obj and is good only while obj lives unchanged. A key whose value is
// null still counts as present, so the typed readers below refuse it instead of treating it as
// left out.
const json* field(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> opt_string(const json& obj, const char* key) {
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) refuse(400, "Ungültige Anfrage: " + quoted(key) + " muss ein Text sein.");
  return v->get<std::string>();
}

// Only a missing key is refused here. An empty text passes, and callers that need content check
// for it themselves.
std::string req_string(const json& obj, const char* key) {
  auto v = opt_string(obj, key);
  if (!v) refuse(400, "Ungültige Anfrage: " + quoted(key) + " fehlt.");
  return *v;
}

// Keeps "not sent" apart from false: patch_user leaves a role alone in the first case and
// withdraws it in the second.
std::optional<bool> opt_bool(const json& obj, const char* key) {
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) refuse(400, "Ungültige Anfrage: " + quoted(key) + " muss true oder false sein.");
  return v->get<bool>();
}

// A list of ids; repeated ids count once, in the place of their first occurrence.
std::optional<std::vector<std::string>> opt_ids(const json& obj, const char* key) {
  // An empty list is a value of its own, not the same as a missing key: it removes all
  // memberships. A list of a, b, a gives a, b.
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  std::string wrong = "Ungültige Anfrage: " + quoted(key) + " muss eine Liste von Texten sein.";
  if (!v->is_array()) refuse(400, wrong);
  std::vector<std::string> ids;
  for (const auto& item : *v) {
    if (!item.is_string()) refuse(400, wrong);
    append_once(ids, item.get<std::string>());
  }
  return ids;
}

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\f\v";
  // Blank text has no first character to keep and has to return here, because substr would throw
  // for the position npos.
  size_t a = s.find_first_not_of(space);
  if (a == std::string::npos) return "";
  // For " ab " the first kept character is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2.
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// Length as the page counts it (UTF-16 code units), so both refuse the same passwords.
size_t utf16_length(const std::string& s) {
  size_t n = 0;
  // Continuation bytes (10xxxxxx) add nothing and every other byte starts a character. A lead byte
  // from 0xF0 on starts a four-byte sequence, which takes two units in UTF-16. So "aü€" counts 3
  // from its 6 bytes, and an emoji of 4 bytes counts 2.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  return n;
}

void check_new_password(const std::string& password) {
  if (utf16_length(password) < kMinPasswordLength) refuse(400, kShortPassword);
}

std::string now_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // Fills a local struct, where plain gmtime would use a static one shared by all threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string bearer_token(const std::string& header) {
  std::string h = trim(header);
  // The seven characters are "bearer" and a space. Trimming has already removed a space at the
  // end, so a header with the scheme alone has six characters and gives the empty token.
  if (h.size() < 7) return "";
  std::string scheme = h.substr(0, 7);
  // The scheme is compared in lower case, so "Bearer x" and "BEARER x" both give x. The token
  // itself keeps its case.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme != "bearer ") return "";
  return trim(h.substr(7));
}

// One side of a membership set whole: `id` goes into the `list` of exactly the records named in `chosen`
// (appended, where it was missing) and out of every other record's, so the other side stays equal.
template <typename Record>
void link_exactly(std::vector<Record>& records, std::vector<std::string> Record::*list,
                  const std::vector<std::string>& chosen, const std::string& id) {
  // If chosen names only B, the id leaves A and C and is in B exactly once, however often this
  // runs. Ids in chosen that match no record have no effect here, so callers refuse unknown ones
  // first.
  for (auto& record : records) {
    if (contains(chosen, record.id))
      append_once(record.*list, id);
    else
      std::erase(record.*list, id);
  }
}

json snippet_for_user(const json& s) {
  // Copies these four fields by name, so anything else a stored snippet may hold stays out of the
  // user's reply.
  return json{{"id", s["id"]}, {"name", s["name"]}, {"html", s["html"]}, {"text", s["text"]}};
}

// The user's view of one folder: everything below a shared folder, otherwise only the shared snippets and
// the folders on the way to them. Empty when nothing in it is visible.
std::optional<json> folder_for_user(const json& f, const std::set<std::string>* folder_shares,
                                    const std::set<std::string>* snippet_shares) {
  // A null folder_shares means that everything is visible. The snippet set is consulted only when
  // that is not so.
  bool whole = !folder_shares || folder_shares->count(f["id"].get<std::string>());
  // The null is handed down through the recursion, so subfolders of a shared folder need no share
  // of their own.
  if (whole) folder_shares = nullptr;  // everything below is visible too
  json snippets = json::array(), subfolders = json::array();
  for (const auto& s : f["snippets"])
    if (whole || snippet_shares->count(s["id"].get<std::string>())) snippets.push_back(snippet_for_user(s));
  for (const auto& sub : f["subfolders"])
    if (auto v = folder_for_user(sub, folder_shares, snippet_shares)) subfolders.push_back(std::move(*v));
  // Applies only to folders that are not shared themselves: an empty shared folder stays in view.
  // If only snippet s in A/B is shared, the user gets A containing B containing s, without their
  // other snippets.
  if (!whole && snippets.empty() && subfolders.empty()) return std::nullopt;
  return json{{"id", f["id"]}, {"name", f["name"]}, {"snippets", snippets}, {"subfolders", subfolders}};
}

}  // namespace

// The dummy hash is made with the same number of iterations as real ones, so a sign-in under an
// unknown name costs a similar amount of work. It uses the parameter instead of iterations_, so it
// does not depend on the order in which the members are declared.
Api::Api(State initial, int pbkdf2_iterations, std::string data_file)
    : state_(std::move(initial)),
      iterations_(pbkdf2_iterations),
      data_file_(std::move(data_file)),
      dummy_hash_(hash_password(random_hex(16), pbkdf2_iterations)) {}

// By the time a catch block runs, unwinding has released any lock the handler held. Changes
// already made to the state remain.
Reply Api::handle(const Request& r) {
  try {
    return route(r);
  } catch (const Refusal& e) {
    return Reply{e.status, json{{"error", e.message}}};
  } catch (const std::exception& e) {
    return Reply{500, json{{"error", std::string("Interner Fehler des Servers: ") + e.what()}}};
  }
}

// The entry point for callers that do not hold the mutex. Handlers hold it already and go through
// persist instead.
bool Api::save(std::string& error) {
  std::lock_guard lock(mutex_);
  return write_data(error);
}

Reply Api::route(const Request& r) {
  struct Endpoint {
    const char* method;
    const char* path;
    Reply (Api::*handler)(const Request&);
  };
  static const Endpoint endpoints[] = {
      {"POST", "/api/login", &Api::login},
      {"GET", "/api/me", &Api::me},
      {"POST", "/api/me/password", &Api::change_own_password},
      {"POST", "/api/logout", &Api::logout},
      {"GET", "/api/library", &Api::library},
      {"GET", "/api/admin/overview", &Api::overview},
      {"PUT", "/api/admin/library", &Api::save_library},
      {"POST", "/api/admin/departments", &Api::add_department},
      {"POST", "/api/admin/users", &Api::add_user},
  };
  struct RecordEndpoint {
    const char* prefix;
    Reply (Api::*patch)(const Request&, const std::string&);
    Reply (Api::*remove)(const Request&, const std::string&);
  };
  static const RecordEndpoint records[] = {
      {"/api/admin/departments/", &Api::patch_department, &Api::delete_department},
      {"/api/admin/users/", &Api::patch_user, &Api::delete_user},
  };
  constexpr const char* kWrongMethod = "Diese Methode wird hier nicht unterstützt.";

  for (const auto& e : endpoints) {
    // Paths are compared whole, and only then the method, so a known path with another method
    // answers 405 and not 404.
    if (r.path != e.path) continue;
    if (r.method != e.method) refuse(405, kWrongMethod);
    return (this->*e.handler)(r);
  }
  for (const auto& e : records) {
    std::string_view prefix = e.prefix;
    // A path that ends right after the prefix names no record. It is passed over and ends as 404.
    if (r.path.size() <= prefix.size() || r.path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string id = r.path.substr(prefix.size());
    // The id is one path segment: users/u1 gives u1, while users/u1/x leaves the loop and answers
    // 404.
    if (id.find('/') != std::string::npos) break;
    if (r.method == "PATCH") return (this->*e.patch)(r, id);
    if (r.method == "DELETE") return (this->*e.remove)(r, id);
    refuse(405, kWrongMethod);
  }
  refuse(404, "Unbekannte Adresse.");
}

// ---- sessions -------------------------------------------------------------------------------------------

User& Api::session_user(const Request& r) {
  // Call with the mutex held. The reference points into state_.users, so it must not be used once
  // the lock is released or users are added or removed.
  std::string token = bearer_token(r.authorization);
  if (token.empty()) refuse(401, kNotSignedIn);
  // The state keeps only digests of tokens, so the token sent is hashed before the lookup.
  auto it = state_.sessions.find(sha256_hex(token));
  if (it == state_.sessions.end()) refuse(401, kSessionOver);
  User* user = find_by_id(state_.users, it->second);
  if (!user || !user->active) refuse(401, kSessionOver);
  return *user;
}

// Administrators with a start password change it first, like everybody else.
User& Api::admin_user(const Request& r) {
  User& user = session_user(r);
  // Tested ahead of the role, so anyone who still has a start password gets the same answer,
  // administrator or not.
  if (user.must_change_password) refuse(403, kMustChange);
  if (!user.is_admin) refuse(403, kNotAdmin);
  return user;
}

// Call with the mutex held, because the whole state is written out each time. An empty file name
// means the state is kept in memory only, which counts as success.
bool Api::write_data(std::string& error) {
  if (data_file_.empty()) return true;
  return write_file_atomically(data_file_, state_to_json(state_).dump(2) + "\n", error);
}

// The last step of a change, after the state has been altered. If writing fails, the request
// answers 500 but the change stays in memory, and the next successful write includes it.
void Api::persist() {
  std::string error;
  if (!write_data(error))
    refuse(500, "Die Änderung ist übernommen, konnte aber nicht gespeichert werden: " + error);
}

Reply Api::login(const Request& r) {
  json body = parse_object(r.body);
  std::string username = req_string(body, "username");
  std::string password = req_string(body, "password");

  std::unique_lock lock(mutex_);
  auto it = std::find_if(state_.users.begin(), state_.users.end(),
                         [&](const User& u) { return u.username == username; });
  // Id and hash are copied because iterators and pointers into the user list may not survive the
  // time without the lock. An unknown name gives an empty id and the dummy hash.
  std::string user_id = it == state_.users.end() ? "" : it->id;
  std::string stored = it == state_.users.end() ? dummy_hash_ : it->password_hash;
  // The slow hash runs without the lock, so one sign-in does not hold up every other request.
  lock.unlock();
  bool matches = verify_password(password, stored);
  lock.lock();

  // Looked up afresh, since the user may have been deleted meanwhile. Comparing the hashes also
  // catches a password that was changed during the check: the one just verified is then no longer
  // valid.
  User* user = find_by_id(state_.users, user_id);
  if (!matches || !user || user->password_hash != stored) refuse(401, kBadCredentials);
  // Comes after the password check, so only someone who knows the password learns that the account
  // is locked.
  if (!user->active) refuse(401, kInactive);
  std::string token = random_token();
  // The token itself goes out in the answer and is not kept. Signing in adds a session and leaves
  // the user's others alone, so several devices can be signed in at once.
  state_.sessions[sha256_hex(token)] = user->id;
  user->last_login = now_utc();
  json answer{{"token", token}, {"user", user_json(*user)}};
  persist();
  return Reply{200, answer};
}

// Does not ask for a password change first, so a user with a start password can still load their
// own record.
Reply Api::me(const Request& r) {
  std::lock_guard lock(mutex_);
  return Reply{200, json{{"user", user_json(session_user(r))}}};
}

// A wrong current password answers 400, not 401 (which tells the page that the session is over) nor 403
// (which the desktop program reads as "must change the password").
Reply Api::change_own_password(const Request& r) {
  std::unique_lock lock(mutex_);
  const User& signed_in = session_user(r);
  // Copies, because signed_in refers into the user list and must not be used after the unlock.
  const std::string user_id = signed_in.id, stored = signed_in.password_hash;
  lock.unlock();
  json body = parse_object(r.body);
  std::string current = req_string(body, "currentPassword");
  std::string fresh = req_string(body, "newPassword");
  // Checking and hashing are the slow parts and run on the copies, without the lock.
  if (!verify_password(current, stored)) refuse(400, kWrongCurrentPassword);
  check_new_password(fresh);
  if (fresh == current) refuse(400, "Das neue Passwort muss sich vom bisherigen unterscheiden.");
  std::string hash = hash_password(fresh, iterations_);
  lock.lock();

  // The session is looked up again as well: it may have ended, or the user been deleted, while the
  // lock was free.
  User& user = session_user(r);
  // The password changed meanwhile (on another device or by an administrator).
  if (user.id != user_id || user.password_hash != stored) refuse(400, kWrongCurrentPassword);
  user.password_hash = hash;
  user.must_change_password = false;
  json answer{{"user", user_json(user)}};
  persist();
  return Reply{200, answer};
}

Reply Api::logout(const Request& r) {
  std::lock_guard lock(mutex_);
  // Called for its refusals only. A request without a valid session stops here and nothing is
  // written.
  session_user(r);
  // Removes just the session of this token, so the user's other devices stay signed in.
  state_.sessions.erase(sha256_hex(bearer_token(r.authorization)));
  persist();
  return Reply{200, json::object()};
}

// ---- library --------------------------------------------------------------------------------------------

json Api::visible_folders(const User& user) const {
  // The shares of all the user's departments are merged, so one department is enough to make an
  // item visible. A share whose item no longer exists matches nothing in the tree.
  std::set<std::string> folder_shares, snippet_shares;
  for (const auto& d : state_.departments) {
    if (!contains(user.department_ids, d.id)) continue;
    for (const auto& s : d.shares) (s.type == "folder" ? folder_shares : snippet_shares).insert(s.id);
  }
  json out = json::array();
  // Administrators pass a null set, which shows them every folder whatever their departments.
  for (const auto& f : state_.folders)
    if (auto v = folder_for_user(f, user.is_admin ? nullptr : &folder_shares, &snippet_shares))
      out.push_back(std::move(*v));
  return out;
}

// The version of a user's library is a digest of exactly what that user receives, so it changes with every
// save, share, membership or role change that alters the view, and with nothing else.
Reply Api::library(const Request& r) {
  std::lock_guard lock(mutex_);
  const User& user = session_user(r);
  if (user.must_change_password) refuse(403, kMustChange);
  json folders = visible_folders(user);
  // The first 32 hex digits are 128 bits of the digest. Two users with the same view get the same
  // version.
  std::string version = sha256_hex(folders.dump()).substr(0, 32);
  // A client that sends no known version gets the full library.
  if (r.known && *r.known == version) return Reply{200, json{{"unchanged", true}}};
  return Reply{200, json{{"version", version}, {"folders", std::move(folders)}}};
}

Reply Api::overview(const Request& r) {
  std::lock_guard lock(mutex_);
  admin_user(r);
  json users = json::array(), departments = json::array();
  for (const auto& u : state_.users) users.push_back(user_json(u));
  for (const auto& d : state_.departments) departments.push_back(department_json(d));
  // Sends the stored tree and its random version, not the per-user digest of library. save_library
  // expects this version back as baseVersion.
  return Reply{200, json{{"library", json{{"version", state_.library_version}, {"folders", state_.folders}}},
                         {"users", users},
                         {"departments", departments}}};
}

Reply Api::save_library(const Request& r) {
  std::lock_guard lock(mutex_);
  admin_user(r);
  json body = parse_object(r.body);
  const json* base = field(body, "baseVersion");
  if (!base) refuse(400, "Ungültige Anfrage: " + quoted("baseVersion") + " fehlt.");
  const json* folders = field(body, "folders");
  if (!folders) refuse(400, "Ungültige Anfrage: " + quoted("folders") + " fehlt.");
  // If two editors both load version A and the first saves, the version moves on and the second,
  // still sending A, gets 409 instead of overwriting. Compared as JSON values, a number or null is
  // simply a mismatch.
  if (*base != json(state_.library_version))
    refuse(409,
           "Die Bausteine wurden inzwischen an anderer Stelle geändert. Deine letzte Änderung wurde nicht "
           "gespeichert; der aktuelle Stand wird geladen.");
  // Normalising works on a copy, so a tree that is refused leaves the stored one as it was.
  json tree = *folders;
  std::string error;
  if (!normalize_folders(tree, error)) refuse(400, error);
  state_.folders = std::move(tree);
  std::string old = state_.library_version;
  // Drawn again in the unlikely case that it repeats, because an unchanged version would let an
  // outdated save through.
  do state_.library_version = random_hex(8);
  while (state_.library_version == old);
  persist();
  return Reply{200, json{{"version", state_.library_version}}};
}

// ---- departments ----------------------------------------------------------------------------------------

Reply Api::add_department(const Request& r) {
  std::lock_guard lock(mutex_);
  admin_user(r);
  json body = parse_object(r.body);
  std::string name = trim(req_string(body, "name"));
  if (name.empty()) refuse(400, "Bitte einen Namen eingeben.");
  Department d;
  d.id = new_id(state_, "d");
  d.name = name;
  // Stored as a copy, so d.id can still be read for the answer.
  state_.departments.push_back(d);
  persist();
  return Reply{200, json{{"id", d.id}}};
}

Reply Api::patch_department(const Request& r, const std::string& id) {
  std::lock_guard lock(mutex_);
  admin_user(r);
  Department* dept = find_by_id(state_.departments, id);
  if (!dept) refuse(404, kNoDepartment);
  json body = parse_object(r.body);
  // Exactly one key is allowed, and the branches below depend on it: once name and memberIds are
  // ruled out, shares must be present.
  int given = 0;
  for (const char* key : {"name", "memberIds", "shares"}) given += field(body, key) ? 1 : 0;
  if (given != 1)
    refuse(400, "Ungültige Anfrage: genau eines von „name“, „memberIds“ oder „shares“ angeben.");

  if (auto name = opt_string(body, "name")) {
    std::string trimmed = trim(*name);
    if (trimmed.empty()) refuse(400, "Bitte einen Namen eingeben.");
    dept->name = trimmed;
  } else if (auto members = opt_ids(body, "memberIds")) {
    // All members are checked before the first link is made, so an unknown one leaves both sides
    // untouched.
    for (const auto& member : *members)
      if (!find_by_id(state_.users, member))
        refuse(400, "Ungültige Anfrage: unbekannter Mitarbeiter „" + member + "“.");
    // Membership is stored with the user and with the department. Both have to change under the
    // same lock, or the two lists would disagree.
    link_exactly(state_.users, &User::department_ids, *members, dept->id);
    dept->member_ids = *members;
  } else {
    const json& list = body["shares"];
    const std::string wrong =
        "Ungültige Anfrage: „shares“ muss eine Liste von Freigaben mit „type“ (folder oder snippet) und „id“ "
        "sein.";
    if (!list.is_array()) refuse(400, wrong);
    // Collected aside and swapped in at the end, so a faulty entry halfway through keeps the old
    // shares.
    std::vector<Share> shares;
    for (const auto& s : list) {
      if (!s.is_object()) refuse(400, wrong);
      const json* type = field(s, "type");
      const json* item = field(s, "id");
      if (!type || !item || !type->is_string() || !item->is_string()) refuse(400, wrong);
      if (*type != "folder" && *type != "snippet") refuse(400, wrong);
      shares.push_back(Share{type->get<std::string>(), item->get<std::string>()});
    }
    dept->shares = std::move(shares);
  }
  persist();
  return Reply{200, json::object()};
}

Reply Api::delete_department(const Request& r, const std::string& id) {
  std::lock_guard lock(mutex_);
  admin_user(r);
  if (!find_by_id(state_.departments, id)) refuse(404, kNoDepartment);
  // The id is taken out of every user first, so no membership points to a department that is gone.
  // The department's shares go with its record.
  for (auto& u : state_.users) std::erase(u.department_ids, id);
  std::erase_if(state_.departments, [&](const Department& d) { return d.id == id; });
  persist();
  return Reply{200, json::object()};
}

// ---- users ----------------------------------------------------------------------------------------------

Reply Api::add_user(const Request& r) {
  std::unique_lock lock(mutex_);
  // Checked before the body is read, so a caller without the role causes no costly hashing. The
  // lock is then released for the hash.
  admin_user(r);
  lock.unlock();
  json body = parse_object(r.body);
  std::string username = trim(req_string(body, "username"));
  std::string display_name = trim(opt_string(body, "displayName").value_or(""));
  std::string password = req_string(body, "password");
  bool is_admin = opt_bool(body, "isAdmin").value_or(false);
  if (username.empty()) refuse(400, "Bitte einen Benutzernamen eingeben.");
  // Bytes from 0x80 on pass, so umlauts are allowed in names.
  if (std::any_of(username.begin(), username.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    refuse(400, "Der Benutzername darf keine Steuerzeichen enthalten.");
  if (utf16_length(password) < kMinPasswordLength)
    refuse(400, "Das Startpasswort muss mindestens 8 Zeichen lang sein.");
  std::string hash = hash_password(password, iterations_);
  lock.lock();

  // The administrator may have lost the role or the session while the lock was free.
  admin_user(r);
  // Has to share one locked stretch with the push_back below. Checked before the hash, two
  // requests could both find the name free and both add it.
  bool taken = std::any_of(state_.users.begin(), state_.users.end(),
                           [&](const User& u) { return u.username == username; });
  if (taken) refuse(409, "Den Benutzernamen „" + username + "“ gibt es schon.");
  User user;
  user.id = new_id(state_, "u");
  user.username = username;
  user.display_name = display_name;
  user.password_hash = hash;
  user.is_admin = is_admin;
  user.must_change_password = true;  // the start password is known to the administrator
  state_.users.push_back(user);
  persist();
  return Reply{200, json{{"id", user.id}}};
}

Reply Api::patch_user(const Request& r, const std::string& id) {
  std::unique_lock lock(mutex_);
  admin_user(r);
  // An early look that spares the hashing for an unknown id. The user is looked up again below,
  // since this result does not outlast the lock.
  if (!find_by_id(state_.users, id)) refuse(404, kNoUser);
  lock.unlock();
  json body = parse_object(r.body);
  // Each field left out stays empty here and leaves its part of the user unchanged. An empty
  // object is therefore accepted and alters nothing.
  auto display_name = opt_string(body, "displayName");
  auto department_ids = opt_ids(body, "departmentIds");
  auto is_admin = opt_bool(body, "isAdmin");
  auto active = opt_bool(body, "active");
  auto password = opt_string(body, "password");
  std::string hash;
  if (password) {
    check_new_password(*password);
    hash = hash_password(*password, iterations_);
  }
  lock.lock();

  // Held as a copy of the id, which is all that the comparison below needs.
  const std::string self_id = admin_user(r).id;
  User* user = find_by_id(state_.users, id);
  if (!user) refuse(404, kNoUser);
  bool self = user->id == self_id;
  // With the next check and the one in delete_user, this keeps the acting administrator active and
  // in the role, so these requests cannot leave the server without one.
  if (self && is_admin && !*is_admin)
    refuse(403, "Du kannst dir die Administratorrechte nicht selbst entziehen.");
  if (self && active && !*active) refuse(403, "Du kannst dich nicht selbst deaktivieren.");
  if (department_ids)
    for (const auto& d : *department_ids)
      if (!find_by_id(state_.departments, d))
        refuse(400, "Ungültige Anfrage: unbekannte Abteilung „" + d + "“.");

  // Everything is checked; from here on the change is applied whole.
  if (display_name) user->display_name = *display_name;
  if (department_ids) {
    // Updates the departments' member lists to match the list stored with the user on the next
    // line.
    link_exactly(state_.departments, &Department::member_ids, *department_ids, user->id);
    user->department_ids = *department_ids;
  }
  if (is_admin) user->is_admin = *is_admin;
  // Gathered from both cases below, so the sessions are removed once, after all fields are set.
  bool end_sessions = false;
  if (active) {
    user->active = *active;
    end_sessions = !*active;  // a locked account is locked on every device at once
  }
  if (password) {
    user->password_hash = hash;
    // Administrators who set their own password here keep their sessions and need not change it
    // again.
    if (!self) {
      // Somebody else now knows the password: the owner signs in again and replaces it.
      user->must_change_password = true;
      end_sessions = true;
    }
  }
  if (end_sessions) std::erase_if(state_.sessions, [&](const auto& s) { return s.second == id; });
  persist();
  return Reply{200, json::object()};
}

Reply Api::delete_user(const Request& r, const std::string& id) {
  std::lock_guard lock(mutex_);
  const User& admin = admin_user(r);
  if (!find_by_id(state_.users, id)) refuse(404, kNoUser);
  // Must come before the erasures: admin refers into the user list, which the last of them shifts.
  if (admin.id == id) refuse(403, "Du kannst dich nicht selbst löschen.");
  for (auto& d : state_.departments) std::erase(d.member_ids, id);
  // Sessions and memberships refer to the user by id, so they are removed together with the
  // record, under one lock.
  std::erase_if(state_.sessions, [&](const auto& s) { return s.second == id; });
  std::erase_if(state_.users, [&](const User& u) { return u.id == id; });
  persist();
  return Reply{200, json::object()};
}

}  // namespace sh::devserver
