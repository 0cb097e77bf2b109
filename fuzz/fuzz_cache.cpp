/*
 * Feeds arbitrary bytes to read_cache and aborts unless each accepted input is also JSON to
 * nlohmann and, up to 62 folder levels, survives writing and rereading unchanged.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "library/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cache = sh::read_cache(input);
  if (!cache) return 0;
  sh::fuzz::check_is_json(input);
  if (sh::fuzz::folder_depth(cache->folders) > 62) return 0;

  auto again = sh::read_cache(sh::write_cache_file(*cache));
  sh::fuzz::check(again.has_value() && *again == *cache);
  return 0;
}
