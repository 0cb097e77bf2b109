// The one failure log. A failure that no caller can pass on (a settings file that was refused, a keychain
// that did not answer, a cache file that could not be written) becomes one line here, so it can be found
// afterwards. Error texts never carry a token or a password, so neither does a line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sh {

// Writes "<context> failed (<code>): <message>" as one line.
void log_failure(const Error& error, std::string_view context);
// The same for a result that failed; nothing for one that succeeded.
template <class T>
void log_failure(const Result<T>& result, std::string_view context) {
  if (!result) log_failure(result.error(), context);
}

// Where the lines go: standard error, unless a sink is installed (the desktop layer hands them to the
// desktop's structured log). The sink may be called from any thread. Returns the sink it replaces; an empty
// sink restores standard error.
using FailureSink = std::function<void(std::string_view line)>;
FailureSink set_failure_sink(FailureSink sink);

}  // namespace sh
