#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace sh {
namespace {

std::mutex sink_mutex;
FailureSink& current_sink() {
  static FailureSink sink;
  return sink;
}

}  // namespace

void log_failure(const Error& error, std::string_view context) {
  std::string line(context);
  line += " failed (";
  line += code_name(error.code);
  line += "): ";
  line += error.message;
  // A line break inside a message would split one failure over two lines of the log.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::lock_guard lock(sink_mutex);
  if (current_sink()) {
    current_sink()(line);
    return;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

FailureSink set_failure_sink(FailureSink sink) {
  std::lock_guard lock(sink_mutex);
  return std::exchange(current_sink(), std::move(sink));
}

}  // namespace sh
