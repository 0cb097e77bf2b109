#include "library/sync.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/log.h"
#include "core/server_url.h"
#include "library/cache_file.h"
#include "library/json.h"
#include "library/tray_menu.h"

namespace sh {
namespace {

constexpr auto kPassInterval = std::chrono::seconds(60);

// The session a pass works for: the server base URL without its trailing "/" characters, and the token.
struct Session {
  std::string server;
  std::optional<std::string> token;
  bool operator==(const Session&) const = default;
};

Session current_session(App& app) {
  return app.state.config.with([](const Config& config) {
    return Session{std::string(without_trailing_slashes(config.server)), config.token};
  });
}

const char* status_of_answer(long http_status) {
  switch (http_status) {
    case 401:
      return "auth";
    case 403:
      return "password";
    default:
      return "offline";
  }
}

}  // namespace

Status start_sync_loop(App& app) {
  return app.workers.start([&app](std::stop_token) { sync_loop(app); });
}

void sync_loop(App& app) {
  const std::stop_token stop = app.workers.stop_token();
  while (!stop.stop_requested()) {
    try {
      sync_library(app);
    } catch (const std::exception& e) {
      // A pass that runs out of memory is a failed pass like any other; the loop goes on.
      log_failure(fail(e.what()), "sync pass");
    }
    // The wait starts only now, so the interval always runs from the end of a pass. Wake-ups that came
    // during the pass are kept as one and end this wait at once.
    app.state.sync_wake.wait_for(kPassInterval, stop);
  }
}

void sync_library(App& app) {
  const Session session = current_session(app);
  if (!session.token) return;
  std::string known = app.state.cache.with([](const Cache& cache) { return cache.version; });
  // A version too long for a sensible URL (a cache written before such versions were refused) is not sent:
  // the download is then unconditional, and its answer replaces that version.
  if (known.size() > kMaxVersionLength) known.clear();
  std::string url = session.server + "/api/library?known=" + known;

  if (!app.make_http_client) return;
  const std::stop_token stop = app.workers.stop_token();
  auto made = app.make_http_client(stop);
  if (!made || !made.value()) {
    if (!made) log_failure(made.error(), "HTTP client for the library download");
    return;
  }
  std::unique_ptr<HttpClient> client = std::move(made.value());

  auto response = client->get(url, {"Authorization: Bearer " + *session.token});
  client.reset();  // no connection outlives the request
  // Quitting abandons the request; nothing of it is reported or stored any more.
  if (stop.stop_requested()) return;

  std::string status;
  std::optional<LibraryResponse> library;
  if (!response) {
    log_failure(response.error(), "library download");
    status = "offline";
  } else if (response.value().status == 200) {
    auto read = read_library_response(response.value().body);
    std::string().swap(response.value().body);  // the answer's text is not needed beside its records
    // A version that could not be sent back as `known` would make every later download fail; such an
    // answer is refused like any unreadable one.
    if (read && !read.value().unchanged && read.value().version.size() > kMaxVersionLength)
      read = fail("the library version is longer than " + std::to_string(kMaxVersionLength) + " bytes",
                  Code::invalid_data);
    log_failure(read, "library download");
    if (read) library = std::move(read.value());
    status = library ? "ok" : "offline";
  } else {
    status = status_of_answer(response.value().status);
  }

  // An answer for a session that has ended or changed meanwhile is not stored: a sign-out must not be
  // refilled with the previous user's library, nor a new sign-in get the old user's status.
  if (current_session(app) != session) return;

  if (library && !library->unchanged) {
    app.state.cache.with([&](Cache& cache) {
      cache.version = std::move(library->version);
      cache.folders.swap(library->folders);
    });
    library.reset();  // the replaced list is released here, outside the lock
    save_cache(app);
    auto folders = app.state.cache.with([](const Cache& cache) { return clone_folders(cache.folders); });
    log_failure(emit_library(app, std::move(folders)), "sending the library event");
    refresh_tray(app);
  }
  set_status(app, status);
}

void set_status(App& app, const std::string& status) {
  bool changed = app.state.sync_status.with([&](std::string& stored) {
    bool differs = stored != status;
    stored = status;
    return differs;
  });
  if (!changed) return;
  log_failure(app.platform.shell.emit_event("sync-status", json_string(status)),
              "sending the sync-status event");
  refresh_tray(app);
}

Status emit_library(App& app, std::vector<Folder> folders) {
  std::string payload;
  write_folders_compact(payload, folders);
  std::vector<Folder>().swap(folders);
  return app.platform.shell.emit_event("library", payload);
}

std::vector<Folder> clone_folders(const std::vector<Folder>& folders) {
  return folders;  // records own their texts and lists, so a copy is a deep copy
}

}  // namespace sh
