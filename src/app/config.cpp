#include "app/config.h"

#include "base/files.h"
#include "base/log.h"
#include "library/json.h"

namespace sh {

std::optional<std::filesystem::path> config_path(App& app) {
  auto dir = app.platform.paths.config_dir();
  if (!dir) return std::nullopt;
  return *dir / "config.json";
}

// Any failure keeps the initial settings and reaches the user nowhere (they simply sign in again); the
// failure log keeps why.
void load_config(App& app) {
  auto path = config_path(app);
  if (!path) return log_failure(fail("no configuration folder", Code::not_found), "reading config.json");
  auto text = load_own_file(*path, "reading config.json");
  if (!text) return;
  auto read = read_config(*text);
  if (!read) return log_failure(read.error(), "reading config.json");

  // A token text in the file comes from an older program; it moves to the keychain, and the file loses it
  // only once the keychain holds it, so a failed store never loses the session for good.
  const bool token_in_file = read->token.has_value();
  bool token_stored = false;
  if (token_in_file) {
    Status stored = store_session_token(app.platform.keychain, read->token);
    log_failure(stored, "moving the session token into the keychain");
    token_stored = stored.ok();
  } else {
    auto from_keychain = app.platform.keychain.read_token();
    log_failure(from_keychain, "reading the session token from the keychain");
    if (from_keychain) read->token = from_keychain.value();
  }

  app.state.config.set(*read);
  if (token_in_file && token_stored) save_config(app);
}

// Written to a temporary file and renamed over the old one, so a crash or a full disk never leaves a
// half-written settings file behind. Failures are ignored: the settings in memory stay in use.
void save_config(App& app) {
  Config copy = app.state.config.with([](const Config& config) {
    Config c;
    c.server = config.server;
    c.pinned = config.pinned;
    c.autostart_initialized = config.autostart_initialized;
    return c;
  });
  auto path = config_path(app);
  if (!path) return log_failure(fail("no configuration folder", Code::not_found), "writing config.json");
  log_failure(write_file_atomically(*path, write_config_file(copy)), "writing config.json");
}

Status store_session_token(platform::Keychain& keychain, const std::optional<std::string>& token) {
  if (token) return keychain.store_token(*token);
  return keychain.delete_token();
}

}  // namespace sh
