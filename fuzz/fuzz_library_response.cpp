/*
 * Checks that an accepted library answer is valid JSON and comes back equal after being rebuilt as
 * text and read again.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "library/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto answer = sh::read_library_response(input);
  if (!answer) return 0;
  sh::fuzz::check_is_json(input);
  if (sh::fuzz::folder_depth(answer->folders) > 62) return 0;

  // The reply is put together by hand from the writers for strings and folders, with each field
  // the comparison needs.
  std::string body =
      answer->unchanged ? R"({"unchanged":true,"version":)" : R"({"unchanged":false,"version":)";
  sh::write_json_string(body, answer->version);
  body += R"(,"folders":)";
  sh::write_folders_compact(body, answer->folders);
  body += "}";
  auto again = sh::read_library_response(body);
  sh::fuzz::check(again.has_value() && *again == *answer);
  return 0;
}
