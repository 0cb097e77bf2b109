// The page's fourteen commands.
#pragma once

#include <string>

#include "core/state.h"

namespace sh {

// False when `name` is none of the commands (the shell then answers "Command {} not found").
bool dispatch_command(App& app, const std::string& name, const std::string& args_json,
                      const platform::Responder& respond);

}  // namespace sh
