#include "app/config.h"

#include "library/files.h"
#include "library/json.h"

namespace sh {

std::optional<std::filesystem::path> config_path(App& app) {
  auto dir = app.platform.paths.config_dir();
  if (!dir) return std::nullopt;
  return *dir / "config.json";
}

// Any failure keeps the initial settings and is reported nowhere: the user then simply signs in again.
void load_config(App& app) {
  auto path = config_path(app);
  if (!path) return;
  remove_stale_temp_files(*path);
  auto text = read_text_file(*path);
  if (!text) return;
  std::optional<Config> read = read_config(text.value());
  if (!read) return;

  // A token text in the file comes from an older program; it moves to the keychain, and the file loses it
  // only once the keychain holds it, so a failed store never loses the session for good.
  const bool token_in_file = read->token.has_value();
  bool token_stored = false;
  if (token_in_file) {
    token_stored = store_session_token(app, read->token).ok();
  } else {
    auto from_keychain = app.platform.keychain.read_token();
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
  if (!path) return;
  (void)write_file_atomically(*path, write_config_file(copy));
}

Status store_session_token(App& app, const std::optional<std::string>& token) {
  if (token) return app.platform.keychain.store_token(*token);
  return app.platform.keychain.delete_token();
}

}  // namespace sh
