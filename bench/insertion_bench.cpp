// What an insertion costs beyond its fixed waits (120 ms, or 300 ms after hiding, and 250 ms before a pinned
// window comes back): the clipboard document, the main thread's part, starting the paste thread and its
// work. The memory platform stands in for the desktop, so this is the program's own share. Target: 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "insertion/clipboard.h"
#include "insertion/paste.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh {
namespace {

using namespace std::chrono_literals;
using platform::MemoryPlatform;
using Clock = MemoryPlatform::Clock;

// A snippet of typical size: a few paragraphs with some formatting, about 2 KB of HTML.
std::string sample_html() {
  std::string html;
  for (int i = 0; i < 12; ++i) {
    html += "<b>Hinweis " + std::to_string(i) +
            "</b>: Sehr geehrte Damen und Herren, <i>vielen Dank</i> für Ihre Nachricht. "
            "<u>Mit freundlichen Grüßen</u><br>";
  }
  return html;
}

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "Hinweis: Sehr geehrte Damen und Herren, vielen Dank & Grüße <3\r\n";
  return text;
}

void BM_BuildHtmlDocument(benchmark::State& state) {
  const std::string html = state.range(0) ? sample_html() : "";
  const std::string text = sample_text();
  for (auto _ : state) benchmark::DoNotOptimize(build_html_document(html, text));
}
BENCHMARK(BM_BuildHtmlDocument)->Arg(1)->Arg(0)->ArgNames({"from_html"});

struct Situation {
  bool from_window;
  bool pinned;
  platform::MemoryWindow window;
  std::chrono::milliseconds fixed_waits;
  bool unhide;
};

// Per iteration: the time from the call until the chord is posted (or, pinned, until the program is shown
// again on the main thread), less the fixed waits.
void run_insertion(benchmark::State& state, const Situation& s) {
  sh::test::TempDir dir;
  MemoryPlatform mp{dir.path()};
  auto app = std::make_shared<App>(mp.platform(), "https://example.test", HttpClientFactory{});
  const std::string html = sample_html(), text = sample_text();
  double main_thread_total = 0;

  for (auto _ : state) {
    mp.set_window("main", s.window);
    (void)mp.shell.show_app();
    mp.clear_requests();
    auto chords = mp.paste_chords().size();

    auto start = Clock::now();
    if (!paste_snippet(*app, html, text, s.from_window, s.pinned).ok())
      state.SkipWithError("insertion failed");
    auto returned = Clock::now();
    bool done = mp.wait_until(
        [&] {
          if (!s.unhide) return mp.paste_chords().size() > chords;
          auto r = mp.requests();
          return !r.empty() && r.back() == "unhide_app_without_activation";
        },
        5s);
    auto end = s.unhide ? Clock::now() : mp.paste_chords().back();
    if (!done) state.SkipWithError("no keystroke");
    mp.wait_until([&] { return app->workers.running() == 0; }, 5s);

    main_thread_total += std::chrono::duration<double>(returned - start).count();
    state.SetIterationTime(std::chrono::duration<double>(end - start - s.fixed_waits).count());
  }
  state.counters["main_thread_ms"] = benchmark::Counter(main_thread_total * 1e3 / state.iterations());
}

void BM_InsertionOverhead_Menu(benchmark::State& state) {
  run_insertion(state, {false, false, {.visible = true, .focused = false}, 120ms, false});
}
void BM_InsertionOverhead_WindowHides(benchmark::State& state) {
  run_insertion(state, {true, false, {.visible = true, .focused = true}, 300ms, false});
}
void BM_InsertionOverhead_PinnedUnhides(benchmark::State& state) {
  run_insertion(state, {true, true, {.visible = true, .focused = true}, 300ms + 250ms, true});
}
// One insertion per run, many runs: the median is the figure to read; the mean also carries the scheduler's
// late wake-ups when the machine is busy, which are not the program's doing.
double min_of(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
#define SH_INSERTION_BENCHMARK(name, runs) \
  BENCHMARK(name)                          \
      ->UseManualTime()                    \
      ->Iterations(1)                      \
      ->Repetitions(runs)                  \
      ->ReportAggregatesOnly(true)         \
      ->Unit(benchmark::kMillisecond)      \
      ->ComputeStatistics("min", min_of)
SH_INSERTION_BENCHMARK(BM_InsertionOverhead_Menu, 30);
SH_INSERTION_BENCHMARK(BM_InsertionOverhead_WindowHides, 15);
SH_INSERTION_BENCHMARK(BM_InsertionOverhead_PinnedUnhides, 15);

}  // namespace
}  // namespace sh

BENCHMARK_MAIN();
