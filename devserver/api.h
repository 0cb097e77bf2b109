// The organisation's REST API, independent of any HTTP library: one request in, one status and JSON
// answer out. Thread-safe; every request sees and leaves a consistent state.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "state.h"

namespace sh::devserver {

struct Request {
  std::string method;                // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string path;                  // decoded path without query, e.g. "/api/admin/users/u3"
  std::string authorization;         // the Authorization header, empty when absent
  std::optional<std::string> known;  // the query key `known` of GET /api/library
  std::string body;
};

struct Reply {
  int status = 200;
  json body = json::object();  // always an object; refusals carry a German `error`
};

class Api {
 public:
  // `data_file` empty: nothing is written. Otherwise the whole state is written there after each change.
  Api(State initial, int pbkdf2_iterations, std::string data_file);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  Reply handle(const Request& request);

  // Writes the state to the data file (used once at start so a fresh data file exists). False with a
  // message when that fails; true when there is no data file.
  bool save(std::string& error);

 private:
  Reply route(const Request& r);
  Reply login(const Request& r);
  Reply me(const Request& r);
  Reply change_own_password(const Request& r);
  Reply logout(const Request& r);
  Reply library(const Request& r);
  Reply overview(const Request& r);
  Reply save_library(const Request& r);
  Reply add_department(const Request& r);
  Reply patch_department(const Request& r, const std::string& id);
  Reply delete_department(const Request& r, const std::string& id);
  Reply add_user(const Request& r);
  Reply patch_user(const Request& r, const std::string& id);
  Reply delete_user(const Request& r, const std::string& id);

  // All of these run with mutex_ held and refuse by throwing an error the handler turns into a reply.
  User& session_user(const Request& r);
  User& admin_user(const Request& r);
  json visible_folders(const User& user) const;
  bool write_data(std::string& error);  // false with a message when the data file cannot be written
  void persist();                       // write_data, refusing with 500 when that fails

  std::mutex mutex_;
  State state_;
  const int iterations_;
  const std::string data_file_;
  const std::string dummy_hash_;  // verified against for unknown user names, so they cost the same time
};

}  // namespace sh::devserver
