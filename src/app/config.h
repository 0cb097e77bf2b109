// config.json and the session token in the keychain.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/state.h"

namespace sh {

std::optional<std::filesystem::path> config_path(App& app);
void load_config(App& app);
void save_config(App& app);
Status store_session_token(App& app, const std::optional<std::string>& token);

}  // namespace sh
