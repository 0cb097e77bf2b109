// The library as it travels through the program: plain records, deep-copied, list order is display order.
#pragma once

#include <string>
#include <vector>

namespace sh {

struct Snippet {
  std::string id;
  std::string name;
  std::string html;
  std::string text;
  bool operator==(const Snippet&) const = default;
};

struct Folder {
  std::string id;
  std::string name;
  std::vector<Snippet> snippets;
  std::vector<Folder> subfolders;
  bool operator==(const Folder&) const = default;
};

// The server's answer to GET /api/library. `version` is already turned into its stored text ("null" when the
// answer had none).
struct LibraryResponse {
  bool unchanged = false;
  std::string version = "null";
  std::vector<Folder> folders;
  bool operator==(const LibraryResponse&) const = default;
};

// The library the program holds and keeps in library-cache.json. An empty version means "none yet".
struct Cache {
  std::string version;
  std::vector<Folder> folders;
  bool operator==(const Cache&) const = default;
};

}  // namespace sh
