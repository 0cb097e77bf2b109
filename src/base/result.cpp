/*
 * Gives failures their log words and turns errno values into errors. Both are fixed mappings
 * without state.
 */
#include "base/result.h"

#include <cerrno>
#include <system_error>

namespace sh {

std::string_view code_name(Code code) {
  switch (code) {
    case Code::failed:
      return "failed";
    case Code::not_found:
      return "not found";
    case Code::denied:
      return "denied";
    case Code::invalid_data:
      return "invalid data";
    case Code::io:
      return "i/o";
    case Code::unavailable:
      return "unavailable";
    case Code::timed_out:
      return "timed out";
    case Code::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new code is left out.
  return "failed";
}

Error errno_error(int error, std::string_view what) {
  // Numbers the switch doesn't list keep this code, ENOSPC for example.
  Code code = Code::io;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
      code = Code::not_found;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = Code::denied;
      break;
    case ETIMEDOUT:
      code = Code::timed_out;
      break;
    case ECONNREFUSED:
    case EAGAIN:
    case ENOSYS:
      code = Code::unavailable;
      break;
    case ECANCELED:
      code = Code::cancelled;
      break;
    case EILSEQ:
      code = Code::invalid_data;
      break;
    default:
      break;
  }
  std::string message(what);
  // An empty `what` adds no separator, so the message starts with the system's text.
  if (!message.empty()) message += ": ";
  message += std::system_category().message(error);
  message += " (os error " + std::to_string(error) + ")";
  return Error{std::move(message), code};
}

}  // namespace sh
