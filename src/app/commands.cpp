// The fourteen commands of the page: each reads its arguments, makes one step into another folder and
// answers with JSON text.
#include "app/commands.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

#include "app/config.h"
#include "app/quit.h"
#include "app/window.h"
#include "base/files.h"
#include "base/log.h"
#include "core/server_url.h"
#include "insertion/clipboard.h"
#include "insertion/paste.h"
#include "library/cache_file.h"
#include "library/json.h"
#include "library/sync.h"
#include "library/tray_menu.h"

namespace sh {

namespace {

using platform::CommandReply;
using Json = nlohmann::json;

constexpr std::string_view kNull = "null";
constexpr std::string_view kOldLibraryPath = "Library/Application Support/Schnipselhort/bausteine.json";
constexpr std::string_view kNoOldLibrary = "Keine Bausteine der alten Mac-App auf diesem Computer gefunden.";

// How a JSON reader names a value it did not expect.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + json_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// The page's argument object. Text that is no JSON object counts as an object without keys.
class Args {
 public:
  Args(std::string_view command, const std::string& args_json) : command_(command) {
    Json parsed = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) object_ = std::move(parsed);
  }

  Result<std::string> string(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return mismatch(key, *value, "a string");
    return value->get<std::string>();
  }

  // A missing key and null both mean "none".
  Result<std::optional<std::string>> optional_string(std::string_view key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return mismatch(key, *value, "a string");
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<bool> boolean(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_boolean()) return mismatch(key, *value, "a boolean");
    return value->get<bool>();
  }

 private:
  const Json* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  Error invalid(std::string_view key, const std::string& cause) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                "`: " + cause);
  }
  Error missing(std::string_view key) const {
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  Error mismatch(std::string_view key, const Json& value, std::string_view expected) const {
    return invalid(key, "invalid type: " + describe_value(value) + ", expected " + std::string(expected));
  }

  std::string_view command_;
  Json object_ = Json::object();
};

// The bytes of the compact folder list without escapes, plus the fixed text around the other values.
std::size_t folders_size_estimate(const std::vector<Folder>& folders) {
  std::size_t size = 2;
  for (const Folder& folder : folders) {
    size += 48 + folder.id.size() + folder.name.size();
    for (const Snippet& snippet : folder.snippets) {
      size += 40 + snippet.id.size() + snippet.name.size() + snippet.html.size() + snippet.text.size();
    }
    size += folders_size_estimate(folder.subfolders);
  }
  return size;
}

std::size_t reply_size_estimate(const Config& config, const std::string& status, const Cache& cache) {
  std::size_t size = 128 + config.server.size() + config.token.value_or("").size() + status.size() +
                     cache.version.size() + folders_size_estimate(cache.folders);
  // Room for a few escapes before the string has to grow.
  return size + size / 16;
}

// --- the commands ---------------------------------------------------------------------------------------

CommandReply get_state(App& app, const Args&) {
  // One lock at a time: the snapshot need not be atomic, and nothing is written while a lock is held.
  Config config = app.state.config.get();
  Cache cache = app.state.cache.get();
  std::string status = app.state.sync_status.get();

  // Sized up front: a large library makes a reply of megabytes, and growing it step by step would copy it
  // over and over.
  std::string out;
  out.reserve(reply_size_estimate(config, status, cache));
  out += "{\"server\":";
  write_json_string(out, config.server);
  out += ",\"token\":";
  if (config.token) {
    write_json_string(out, *config.token);
  } else {
    out += kNull;
  }
  out += ",\"pinned\":";
  out += config.pinned ? "true" : "false";
  out += ",\"status\":";
  write_json_string(out, status);
  out += ",\"version\":";
  write_json_string(out, cache.version);
  out += ",\"folders\":";
  write_folders_compact(out, cache.folders);
  out += ",\"platform\":";
  write_json_string(out, app.platform.shell.platform_name());
  out += "}";
  return out;
}

CommandReply set_session(App& app, const Args& args) {
  auto server = args.string("server");
  if (!server) return server.error();
  auto token = args.optional_string("token");
  if (!token) return token.error();

  std::string normalized = normalize_server(server.value(), app.default_server_url);
  app.state.config.with([&](Config& config) {
    config.server = normalized;
    config.token = token.value();
  });

  if (token.value()) {
    // Signing in keeps the cached folders on show until the whole library arrives.
    app.state.cache.with([](Cache& cache) { cache.version.clear(); });
  } else {
    app.state.cache.set(Cache{});
    save_cache(app);
    log_failure(emit_library(app, {}), "sending the emptied library");
  }
  // No event: the page already knows that a new session starts afresh.
  app.state.sync_status.set(std::string());

  log_failure(store_session_token(app.platform.keychain, token.value()), "storing the session token");
  save_config(app);
  refresh_tray(app);
  app.state.sync_wake.wake_one();
  return std::string(kNull);
}

CommandReply sync_now(App& app, const Args&) {
  app.state.sync_wake.wake_one();
  return std::string(kNull);
}

CommandReply show_main_window(App& app, const Args&) {
  reveal_main_window(app);
  return std::string(kNull);
}

// Hides the window only; the application stays where it is.
CommandReply hide_main(App& app, const Args&) {
  if (find_main_window(app))
    log_failure(app.platform.shell.hide_window(kMainWindow), "hiding the main window");
  return std::string(kNull);
}

CommandReply set_pinned_command(App& app, const Args& args) {
  auto on = args.boolean("on");
  if (!on) return on.error();
  set_pinned(app, on.value());
  return std::string(kNull);
}

CommandReply insert_html(App& app, const Args& args) {
  auto html = args.string("html");
  if (!html) return html.error();
  auto text = args.string("text");
  if (!text) return text.error();
  bool pinned = app.state.config.with([](const Config& config) { return config.pinned; });
  Status pasted = paste_snippet(app, html.value(), text.value(), /*from_window=*/true, pinned);
  if (!pasted) return pasted.error();
  return std::string(kNull);
}

CommandReply copy_html(App& app, const Args& args) {
  auto html = args.string("html");
  if (!html) return html.error();
  auto text = args.string("text");
  if (!text) return text.error();
  auto plain = args.boolean("plain");
  if (!plain) return plain.error();
  Status written = write_clipboard(app.platform.pasteboard, html.value(), text.value(), plain.value());
  if (!written) return written.error();
  return std::string(kNull);
}

CommandReply open_accessibility_settings_command(App& app, const Args&) {
  open_accessibility_settings(app.platform.keyboard, app.platform.process);
  return std::string(kNull);
}

CommandReply get_autostart(App& app, const Args&) {
  bool enabled = app.platform.autostart.is_enabled().value_or(false);
  return std::string(enabled ? "true" : "false");
}

CommandReply set_autostart(App& app, const Args& args) {
  auto on = args.boolean("on");
  if (!on) return on.error();
  Status changed = on.value() ? app.platform.autostart.enable() : app.platform.autostart.disable();
  // The menu's check mark follows the facility's answer, also when the change failed.
  refresh_tray(app);
  if (!changed) return changed.error();
  return std::string(kNull);
}

// The text is handed to the page unparsed; every reading failure reads the same to the user.
CommandReply read_old_mac_library(App& app, const Args&) {
  auto home = app.platform.paths.home_dir();
  if (!home) return fail("unknown path");
  auto text = read_text_file(*home / std::string(kOldLibraryPath));
  if (!text) return fail(std::string(kNoOldLibrary));
  return json_string(text.value());
}

// The page says whether it holds work that is not on the server yet, so that the menu's "quit" lets it
// finish.
CommandReply set_unsaved_command(App& app, const Args& args) {
  auto on = args.boolean("on");
  if (!on) return on.error();
  set_unsaved(app, on.value());
  return std::string(kNull);
}

CommandReply quit_app(App& app, const Args&) {
  app.platform.shell.exit_app(0);
  return std::string(kNull);
}

struct Command {
  std::string_view name;
  CommandReply (*run)(App&, const Args&);
};

constexpr std::array<Command, 14> kCommands{{
    {"get_state", get_state},
    {"set_session", set_session},
    {"sync_now", sync_now},
    {"show_main_window", show_main_window},
    {"hide_main", hide_main},
    {"set_pinned", set_pinned_command},
    {"insert_html", insert_html},
    {"copy_html", copy_html},
    {"open_accessibility_settings", open_accessibility_settings_command},
    {"get_autostart", get_autostart},
    {"set_autostart", set_autostart},
    {"read_old_mac_library", read_old_mac_library},
    {"quit_app", quit_app},
    {"set_unsaved", set_unsaved_command},
}};

}  // namespace

bool dispatch_command(App& app, const std::string& name, const std::string& args_json,
                      const platform::Responder& respond) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    respond(command.run(app, Args(command.name, args_json)));
    return true;
  }
  return false;
}

}  // namespace sh
