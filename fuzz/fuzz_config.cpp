/*
 * Checks that a config read_config accepts is valid JSON and survives being written and read
 * again.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "library/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto config = sh::read_config(input);
  if (!config) return 0;
  sh::fuzz::check_is_json(input);

  // The file never holds the token.
  auto again = sh::read_config(sh::write_config_file(*config));
  // Cleared only after writing, so the comparison expects no token.
  config->token.reset();
  sh::fuzz::check(again.has_value() && *again == *config);
  return 0;
}
