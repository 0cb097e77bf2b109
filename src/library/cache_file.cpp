#include "library/cache_file.h"

#include <mutex>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "library/json.h"

namespace sh {
namespace {

// Keeps two saves (a sign-out on the main thread, a new library on the sync thread) from crossing: each
// copies and writes inside it, so the file ends up holding the copy taken last.
std::mutex save_mutex;

}  // namespace

std::optional<std::filesystem::path> cache_path(App& app) {
  auto dir = app.platform.paths.data_dir();
  if (!dir) return std::nullopt;
  return *dir / "library-cache.json";
}

void save_cache(App& app) {
  std::lock_guard save_lock(save_mutex);
  Cache copy = app.state.cache.get();
  auto path = cache_path(app);
  if (!path) return log_failure(fail("no data folder", Code::not_found), "writing library-cache.json");
  log_failure(write_file_atomically(*path, write_cache_file(copy)), "writing library-cache.json");
}

void load_cache(App& app) {
  auto path = cache_path(app);
  if (!path) return log_failure(fail("no data folder", Code::not_found), "reading library-cache.json");
  auto text = load_own_file(*path, "reading library-cache.json");
  if (!text) return;
  auto cache = read_cache(*text);
  if (!cache) return log_failure(cache.error(), "reading library-cache.json");
  app.state.cache.set(std::move(*cache));
}

}  // namespace sh
