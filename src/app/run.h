// Start-up: from the process entry to the running event loop.
#pragma once

#include <functional>
#include <memory>

#include "core/state.h"

namespace sh {

// Builds the application on the given platform and runs it; returns the process's exit code. The context is
// built on a thread of its own with an 8 MiB stack.
int run(platform::Platform platform, std::function<Result<platform::AppContext>()> build_context,
        HttpClientFactory http);
Status setup_app(App& app);
// Ends everything that would outlive the event loop: the single-instance listener and the workers.
void stop_background(App& app);
bool handle_run_event(App& app, std::optional<int> exit_code);

}  // namespace sh
