// The application context: everything the program declares to its shell about itself, fixed at build time.
#pragma once

#include "platform/platform.h"

namespace sh {

// The identity, the one window "main" (hidden at start), the default window icon and the page's stored files.
// Reads nothing at run time; called once at start on the context thread.
Result<platform::AppContext> build_app_context();

}  // namespace sh
