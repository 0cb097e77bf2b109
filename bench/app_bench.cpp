// What the page waits for at every start and focus: get_state with a large library.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/allocator.h"
#include "app/commands.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace {

// 100 folders of 10 subfolders each, 10 snippets in every subfolder: 10,000 snippets of office-letter size.
sh::Cache large_library() {
  sh::Cache cache{"2026-12-16T23:00:00Z-4711", {}};
  // The ids nest, as in folder-3, folder-3-7 and folder-3-7-2, so no two records of the library
  // share one.
  for (int f = 0; f < 100; ++f) {
    sh::Folder folder{"folder-" + std::to_string(f), "Abteilung " + std::to_string(f), {}, {}};
    for (int s = 0; s < 10; ++s) {
      // The quotation marks here and in the link below, like the line breaks and tabs in the plain
      // text, are characters JSON has to escape, so the sample is not made of easy text alone.
      sh::Folder sub{folder.id + "-" + std::to_string(s), "Vorlagen \"" + std::to_string(s) + "\"", {}, {}};
      for (int n = 0; n < 10; ++n) {
        std::string id = sub.id + "-" + std::to_string(n);
        sub.snippets.push_back(sh::Snippet{
            id, "Grußformel Nr. " + std::to_string(n),
            "<p>Sehr geehrte Damen und Herren,</p><p>vielen Dank für Ihre <b>Nachricht</b> vom "
            "<i>16.12.</i>; wir melden uns <a href=\"https://example.org/kontakt\">umgehend</a>.</p>"
            "<ul><li>Termin</li><li>Unterlagen</li></ul>",
            "Sehr geehrte Damen und Herren,\n\tvielen Dank für Ihre Nachricht vom 16.12.; wir melden uns "
            "umgehend.\n- Termin\n- Unterlagen"});
      }
      folder.subfolders.push_back(std::move(sub));
    }
    cache.folders.push_back(std::move(folder));
  }
  return cache;
}

void BM_GetState10000Snippets(benchmark::State& state) {
  sh::keep_freed_memory_for_reuse();  // as run() does for the program
  // Declared before the platform that is given its path, so it is destroyed after the platform and
  // the app.
  sh::test::TempDir dir;
  sh::platform::MemoryPlatform platform(dir.path());
  auto app = std::make_shared<sh::App>(platform.platform(), "https://default.example", nullptr);
  app->state.config.set(sh::Config{"https://srv.example", "token", false, true});
  // The library is built and stored ahead of the loop, so the timing covers the command alone.
  app->state.cache.set(large_library());
  app->state.sync_status.set("ok");

  // Each reply overwrites this, and the counter after the loop shows the size of the last one.
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The handler captures locals by reference, so it has to run before this function returns.
    sh::dispatch_command(*app, "get_state", "{}", [&](sh::platform::CommandReply reply) {
      bytes = reply.value().size();
      benchmark::DoNotOptimize(reply);
    });
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetState10000Snippets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
