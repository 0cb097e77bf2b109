// The reference server's whole state (users, departments, library, sessions) and its file form.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sh::devserver {

// Key order matters to people reading answers and files, and a stored library goes back exactly as it came.
using json = nlohmann::ordered_json;

struct Share {
  std::string type;  // "folder" or "snippet"
  std::string id;
};

struct User {
  std::string id;
  std::string username;
  std::string display_name;
  std::string password_hash;  // see crypto.h; never the password itself
  bool is_admin = false;
  bool must_change_password = false;
  bool active = true;
  std::vector<std::string> department_ids;
  std::string last_login;  // UTC "YYYY-MM-DD HH:MM:SS", empty before the first sign-in
};

struct Department {
  std::string id;
  std::string name;
  std::vector<std::string> member_ids;
  std::vector<Share> shares;
};

struct State {
  std::vector<User> users;
  std::vector<Department> departments;
  json folders = json::array();                 // the whole library tree, normalised by normalize_folders
  std::string library_version;                  // what admins send back as baseVersion
  std::map<std::string, std::string> sessions;  // SHA-256 of the bearer token -> user id
  long next_id = 1;
};

// Deepest JSON nesting of a body or file, and the most the server accepts. The desktop program reads
// library answers up to this depth, so a tree the server stores can always reach it.
constexpr int kMaxJsonDepth = 127;
int json_depth(std::string_view text);

// Checks a folder list in place: every folder an object with text `id` and `name`, lists `snippets` and
// `subfolders` (added empty when missing); every snippet with text `id` and `name`, and `html` and `text`
// (added empty when missing). Other keys stay as they are. On a fault returns false with a German message.
bool normalize_folders(json& folders, std::string& error);

// Reads a seed file or a data file (same shape; README.md in this folder shows it). Users carry either a
// plain `password` (hashed here with `iterations`) or a `passwordHash`. Membership may be given on either
// side. Returns false with an English message on any fault.
bool state_from_json(const json& doc, int iterations, State& out, std::string& error);

// The data-file form of the state: passwords only as hashes, sessions only as token hashes.
json state_to_json(const State& state);

// API records.
json user_json(const User& user);
json department_json(const Department& department);

// Lists of ids (a department's members, a user's departments) hold each id once.
inline bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}
inline void append_once(std::vector<std::string>& list, const std::string& id) {
  if (!contains(list, id)) list.push_back(id);
}

// The user or department with this id, or null.
template <typename Record>
Record* find_by_id(std::vector<Record>& records, const std::string& id) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  return it == records.end() ? nullptr : &*it;
}

// A fresh id with the given prefix ("u" for users, "d" for departments) that no record uses yet.
std::string new_id(State& state, const char* prefix);

// Writes `data` whole over `path`, readable by this user only, as the program writes its own files: the file
// is either the old or the new state, never half of one; a write cut short leaves no temporary file.
bool write_file_atomically(const std::string& path, const std::string& data, std::string& error);

// Removes the temporary files that servers of earlier runs left when they were killed while saving, also
// those named "<path>.tmp-<pid>" by earlier versions; this server's own are kept.
void remove_stale_temp_files(const std::string& path);

}  // namespace sh::devserver
