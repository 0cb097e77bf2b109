// config.json and the session token in the keychain.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/state.h"

namespace sh {

std::optional<std::filesystem::path> config_path(App& app);
void load_config(App& app);
void save_config(App& app);
// Stores the session token as the one keychain item, or removes the item for none.
Status store_session_token(platform::Keychain& keychain, const std::optional<std::string>& token);

}  // namespace sh
