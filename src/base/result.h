// Errors are values: a result holds what a call produced or why it failed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sh {

// The few kinds of failure a caller may treat differently. The message says what failed and where; the code
// lets a caller tell a missing file from a refused one without reading the message.
enum class Code {
  failed,        // anything without a kind of its own
  not_found,     // the file, item or window is not there
  denied,        // the system refused (permissions, a foreign peer)
  invalid_data,  // the bytes are there but not what they must be (not UTF-8, not readable JSON)
  io,            // reading, writing or talking to the system broke off
  unavailable,   // the facility is missing or not running (no display, no keyring, no event loop)
  timed_out,     // no answer in time
  cancelled,     // given up on purpose, e.g. because the program quits
};

struct Error {
  std::string message;
  Code code = Code::failed;
};

// The code's name as it stands in a log line.
std::string_view code_name(Code code);

struct Unit {};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  bool has_value() const { return ok(); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // A result equals a value when it holds an equal one.
  friend bool operator==(const Result& result, const T& value) {
    return result.ok() && result.value() == value;
  }
  const Error& error() const { return std::get<1>(v_); }
  // The value, or `fallback` on an error (for the many queries whose failure counts as false).
  T value_or(T fallback) const { return ok() ? value() : fallback; }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Unit>;
inline Status ok() {
  return Unit{};
}
inline Error fail(std::string message, Code code = Code::failed) {
  return Error{std::move(message), code};
}

// The one translation of an errno value into an error: the system's text with the number,
// "<what>: No such file or directory (os error 2)", and the matching code. `what` may be empty.
Error errno_error(int error, std::string_view what = {});

}  // namespace sh
