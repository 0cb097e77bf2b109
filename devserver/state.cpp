/*
 * Turns a JSON document into a State and back, and covers new ids and the saving of the file.
 * state_from_json runs load on a scratch State, and load works in a fixed order: records first,
 * then ids, then membership, then sessions, because each of these steps looks up what the earlier
 * ones settled. The readers report faults by throwing LoadError, while the folder checks return
 * false with a message, which load rethrows. state_to_json writes the same keys that load reads,
 * so a saved state loads again.
 */
#include "state.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "base/files.h"
#include "crypto.h"

namespace sh::devserver {
namespace {

// Carries the message out of load and its readers; state_from_json turns it into its `error` text.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Folder checks. Depth is bounded by kMaxJsonDepth before a document reaches this code, so the recursion
// is too.

// What a folder or snippet carries besides its text `id` and `name`: two keys of one kind, filled in empty
// when missing.
struct RecordShape {
  const char* noun;       // "Baustein"
  const char* of_one;     // "eines Bausteins"
  const char* filled[2];  // keys of the same kind as `empty`
  const char* kind;       // what `empty` is, in words
  // Serves twice: as the value put in for a missing key, and as the JSON type that a given value
  // must have.
  json empty;
};

const RecordShape kSnippet{"Baustein", "eines Bausteins", {"html", "text"}, "ein Text", ""};
const RecordShape kFolder{"Ordner", "eines Ordners", {"snippets", "subfolders"}, "eine Liste", json::array()};

// Changes the record in place: a snippet {"id":"a","name":"b"} gains "html":"" and "text":"". A
// fault in the second filled key leaves the first one already added, so a record that failed may
// be half filled in.
bool normalize_record(json& record, const RecordShape& shape, std::string& error) {
  const std::string prefix = "Ungültige Bibliothek: ";
  if (!record.is_object()) {
    error = prefix + "jeder " + shape.noun + " muss ein Objekt sein.";
    return false;
  }
  for (const char* key : {"id", "name"}) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) {
      error = prefix + "jeder " + shape.noun + " braucht „" + key + "“ als Text.";
      return false;
    }
  }
  for (const char* key : shape.filled) {
    auto it = record.find(key);
    if (it == record.end()) {
      record[key] = shape.empty;
    } else if (it->type() != shape.empty.type()) {
      error = prefix + "„" + key + "“ " + shape.of_one + " muss " + shape.kind + " sein.";
      return false;
    }
  }
  return true;
}

// Recurses through normalize_folders for the subfolders. The folder's own record goes first, since
// it makes sure that both lists exist and are arrays before the loops below index them.
bool normalize_folder(json& f, std::string& error) {
  if (!normalize_record(f, kFolder, error)) return false;
  for (auto& s : f["snippets"])
    if (!normalize_record(s, kSnippet, error)) return false;
  return normalize_folders(f["subfolders"], error);
}

// The pointer leads into `obj` and lasts only as long as that does. A key holding JSON null counts
// as present, so the readers refuse it instead of falling back to a default.
const json* find_key(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// `what` names the record in the message, as in: user anna: "id" must be a string. `required` asks
// only for the key to be there; an empty string passes, so load checks the user name for that
// itself.
std::string get_string(const json& obj, const char* key, const char* what, bool required) {
  const json* v = find_key(obj, key);
  if (!v) {
    if (required) throw LoadError(std::string(what) + ": missing \"" + key + "\"");
    return "";
  }
  if (!v->is_string()) throw LoadError(std::string(what) + ": \"" + key + "\" must be a string");
  return v->get<std::string>();
}

bool get_bool(const json& obj, const char* key, const char* what, bool fallback) {
  const json* v = find_key(obj, key);
  if (!v) return fallback;
  if (!v->is_boolean()) throw LoadError(std::string(what) + ": \"" + key + "\" must be true or false");
  return v->get<bool>();
}

// Repeated entries collapse onto the first: ["d1","d2","d1"] gives d1, d2.
std::vector<std::string> get_strings(const json& obj, const char* key, const char* what) {
  std::vector<std::string> out;
  const json* v = find_key(obj, key);
  if (!v) return out;
  if (!v->is_array()) throw LoadError(std::string(what) + ": \"" + key + "\" must be a list of strings");
  for (const auto& item : *v) {
    if (!item.is_string()) throw LoadError(std::string(what) + ": \"" + key + "\" must be a list of strings");
    append_once(out, item.get<std::string>());
  }
  return out;
}

// Returns a reference, either into `obj` or to a shared empty list, so a loop over a missing key
// simply does nothing.
const json& get_list(const json& obj, const char* key) {
  static const json empty = json::array();
  const json* v = find_key(obj, key);
  if (!v) return empty;
  if (!v->is_array()) throw LoadError(std::string("\"") + key + "\" must be a list");
  return *v;
}

// Fills `st` step by step and may throw halfway, so the caller must discard `st` after an
// exception.
void load(const json& doc, int iterations, State& st) {
  if (!doc.is_object()) throw LoadError("the document must be a JSON object");
  std::set<std::string> usernames, ids;

  for (const auto& u : get_list(doc, "users")) {
    if (!u.is_object()) throw LoadError("every user must be an object");
    User user;
    user.username = get_string(u, "username", "user", true);
    if (user.username.empty()) throw LoadError("user: \"username\" must not be empty");
    std::string what = "user " + user.username;
    user.id = get_string(u, "id", what.c_str(), false);
    user.display_name = get_string(u, "displayName", what.c_str(), false);
    user.is_admin = get_bool(u, "isAdmin", what.c_str(), false);
    user.must_change_password = get_bool(u, "mustChangePassword", what.c_str(), false);
    // A user without this key is active, whereas the two flags above default to false.
    user.active = get_bool(u, "active", what.c_str(), true);
    user.department_ids = get_strings(u, "departmentIds", what.c_str());
    user.last_login = get_string(u, "lastLogin", what.c_str(), false);
    // A hash wins over a plain password when both are given; the password is then not read at all.
    if (find_key(u, "passwordHash")) {
      user.password_hash = get_string(u, "passwordHash", what.c_str(), true);
      if (!is_password_hash(user.password_hash)) throw LoadError(what + ": \"passwordHash\" is malformed");
    } else if (find_key(u, "password")) {
      user.password_hash = hash_password(get_string(u, "password", what.c_str(), true), iterations);
    } else {
      throw LoadError(what + ": needs \"password\" or \"passwordHash\"");
    }
    if (!usernames.insert(user.username).second) throw LoadError(what + ": user name given twice");
    st.users.push_back(std::move(user));
  }

  for (const auto& d : get_list(doc, "departments")) {
    if (!d.is_object()) throw LoadError("every department must be an object");
    Department dept;
    dept.name = get_string(d, "name", "department", true);
    std::string what = "department " + dept.name;
    dept.id = get_string(d, "id", what.c_str(), false);
    dept.member_ids = get_strings(d, "memberIds", what.c_str());
    for (const auto& s : get_list(d, "shares")) {
      if (!s.is_object()) throw LoadError(what + ": every share must be an object");
      Share share{get_string(s, "type", what.c_str(), true), get_string(s, "id", what.c_str(), true)};
      // Checked here because the type is kept as plain text, and nothing later in the load looks
      // at it again.
      if (share.type != "folder" && share.type != "snippet")
        throw LoadError(what + ": share type must be \"folder\" or \"snippet\"");
      dept.shares.push_back(std::move(share));
    }
    st.departments.push_back(std::move(dept));
  }

  if (const json* lib = find_key(doc, "library")) {
    if (!lib->is_object()) throw LoadError("\"library\" must be an object");
    st.library_version = get_string(*lib, "version", "library", false);
    // Copied first, then normalised in the copy, since `doc` is const. Without the key, the empty
    // list from State stays.
    if (const json* folders = find_key(*lib, "folders")) st.folders = *folders;
    std::string error;
    if (!normalize_folders(st.folders, error)) throw LoadError(error);
  }
  // Covers a missing library, a missing version and an empty one alike.
  if (st.library_version.empty()) st.library_version = random_hex(8);

  if (const json* next = find_key(doc, "nextId")) {
    // Fractions such as 1.5 are refused as well as 0 and negative numbers.
    if (!next->is_number_integer() || next->get<long>() < 1)
      throw LoadError("\"nextId\" must be a number >= 1");
    st.next_id = next->get<long>();
  }

  // Ids: keep the given ones (they must be unique), then hand out fresh ones.
  for (auto& u : st.users)
    if (!u.id.empty() && !ids.insert(u.id).second) throw LoadError("id \"" + u.id + "\" given twice");
  // The same set as for the users, so a department cannot share an id with a user either.
  for (auto& d : st.departments)
    if (!d.id.empty() && !ids.insert(d.id).second) throw LoadError("id \"" + d.id + "\" given twice");
  // Runs after the given ids are in place, so new_id can step around them. With "u1" given and the
  // counter at 1, the next user gets "u2" and a department after that "d3".
  for (auto& u : st.users)
    if (u.id.empty()) u.id = new_id(st, "u");
  for (auto& d : st.departments)
    if (d.id.empty()) d.id = new_id(st, "d");

  // Membership: the union of both sides, then the same on both sides.
  for (auto& d : st.departments) {
    // Appends to the users' lists while walking the department's, so the loop's own vector never
    // grows under it. If d1 lists u1 and u1 lists d2, this pass makes u1's departments d2, d1, and
    // the next one adds u1 to d2.
    for (const auto& member : d.member_ids) {
      User* user = find_by_id(st.users, member);
      if (!user) throw LoadError("department " + d.name + ": unknown member \"" + member + "\"");
      append_once(user->department_ids, d.id);
    }
  }
  for (auto& u : st.users) {
    for (const auto& dept_id : u.department_ids) {
      Department* dept = find_by_id(st.departments, dept_id);
      // Once both passes are through, each id in either list belongs to an existing record.
      if (!dept) throw LoadError("user " + u.username + ": unknown department \"" + dept_id + "\"");
      append_once(dept->member_ids, u.id);
    }
  }

  for (const auto& s : get_list(doc, "sessions")) {
    if (!s.is_object()) throw LoadError("every session must be an object");
    std::string hash = get_string(s, "tokenHash", "session", true);
    std::string user_id = get_string(s, "userId", "session", true);
    if (!find_by_id(st.users, user_id)) throw LoadError("session of unknown user \"" + user_id + "\"");
    // When a token hash is given twice, the later entry replaces the earlier.
    st.sessions[hash] = user_id;
  }
}

}  // namespace

// Counts brackets outside strings without parsing or recursion, so it can run before the parser:
// [{"a":"]"}] gives 2, as the bracket in quotes is skipped. It does not validate, so the result is
// the true nesting only for well-formed JSON.
int json_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The flag covers exactly one character, so in "\\" the second backslash is used up and the
      // quote after it ends the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Stops at the first fault; folders visited before it keep the keys they were given.
bool normalize_folders(json& folders, std::string& error) {
  if (!folders.is_array()) {
    error = "Ungültige Bibliothek: „folders“ muss eine Liste sein.";
    return false;
  }
  for (auto& f : folders)
    if (!normalize_folder(f, error)) return false;
  return true;
}

// `out` is assigned only after a complete load, so a failure leaves the caller's state as it was.
// Exceptions from the JSON library end up in `error` too.
bool state_from_json(const json& doc, int iterations, State& out, std::string& error) {
  State st;
  try {
    load(doc, iterations, st);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  out = std::move(st);
  return true;
}

// Leaves out the password hash; state_to_json adds it for the file only.
json user_json(const User& u) {
  return json{{"id", u.id},
              {"username", u.username},
              {"displayName", u.display_name},
              {"isAdmin", u.is_admin},
              {"mustChangePassword", u.must_change_password},
              {"active", u.active},
              {"departmentIds", u.department_ids},
              {"lastLogin", u.last_login}};
}

json department_json(const Department& d) {
  json shares = json::array();
  for (const auto& s : d.shares) shares.push_back(json{{"type", s.type}, {"id", s.id}});
  return json{{"id", d.id}, {"name", d.name}, {"memberIds", d.member_ids}, {"shares", shares}};
}

json state_to_json(const State& st) {
  json users = json::array();
  for (const auto& u : st.users) {
    json j = user_json(u);
    j["passwordHash"] = u.password_hash;
    users.push_back(std::move(j));
  }
  json departments = json::array();
  for (const auto& d : st.departments) departments.push_back(department_json(d));
  json sessions = json::array();
  for (const auto& [hash, user_id] : st.sessions)
    sessions.push_back(json{{"tokenHash", hash}, {"userId", user_id}});
  return json{{"users", users},
              {"departments", departments},
              {"library", json{{"version", st.library_version}, {"folders", st.folders}}},
              {"sessions", sessions},
              {"nextId", st.next_id}};
}

// The counter moves on even past ids that are taken, and it is saved as nextId, so numbers handed
// out earlier are not tried again after a restart.
std::string new_id(State& st, const char* prefix) {
  for (;;) {
    std::string id = prefix + std::to_string(st.next_id++);
    if (!find_by_id(st.users, id) && !find_by_id(st.departments, id)) return id;
  }
}

bool write_file_atomically(const std::string& path, const std::string& data, std::string& error) {
  // 0600: the file holds password hashes and session-token hashes.
  Status written = ::sh::write_file_atomically(path, data, 0600);
  if (!written) error = written.error().message;
  return written.ok();
}

// The call needs its leading ::sh::, because the bare name would find this function again and
// recurse without end.
void remove_stale_temp_files(const std::string& path) {
  ::sh::remove_stale_temp_files(path);
  // Servers of earlier versions named their temporary file "<path>.tmp-<pid>" from the start.
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  // A bare file name has an empty parent path, which cannot be opened as a folder.
  if (folder.empty()) folder = ".";
  const std::string prefix = target.filename().string() + ".tmp-";
  const std::string own = prefix + std::to_string(getpid());
  std::error_code ec;
  // The error_code forms end the loop on an unreadable folder instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "state.json", the name "state.json.tmp-4711" goes on to the next test, while
    // "state.json.tmp-" is too short and this process's own file is kept.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name == own) continue;
    // Only digits may follow the prefix, so "state.json.tmp-47a" stays.
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace sh::devserver
