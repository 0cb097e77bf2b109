// What every fuzz target checks besides the sanitizers: a document we accept is JSON by any parser's
// standard, and what we write from it reads back as the same record.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace sh::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline void check_is_json(std::string_view input) {
  check(nlohmann::json::accept(input.begin(), input.end()));
}

// Levels of folders; the writers give every folder both lists, which a tree deeper than 62 levels no longer
// fits into the nesting limit, so the round trip only holds up to there.
inline int folder_depth(const std::vector<Folder>& folders) {
  int depth = 0;
  for (const auto& f : folders) depth = std::max(depth, 1 + folder_depth(f.subfolders));
  return depth;
}

}  // namespace sh::fuzz
