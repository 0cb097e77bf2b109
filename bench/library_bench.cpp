// Reading a large library answer, against nlohmann's DOM parser and a bare SAX pass over the same bytes, and
// building the status-bar menu for it. Targets: our reader faster than the DOM parser and at most 1.3 times
// the bare SAX pass; the menu for 10,000 snippets in at most 30 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "library/json.h"
#include "library/tray_menu.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace {

using namespace sh;
using nlohmann::json;

// The three sizes multiply, and the benchmark's name and the reporter's output both state 10,000
// as fixed text, so a change here has to be carried over to them.
constexpr int kTopFolders = 50;
constexpr int kSubfolders = 10;
constexpr int kSnippetsPerFolder = 20;  // 50 * 10 * 20 = 10,000 snippets

// A realistic snippet: a few paragraphs of HTML with umlauts, links and lists, and its plain text.
Snippet make_snippet(int n) {
  Snippet s;
  // The running number appears twice, the second time offset by 100000, which keeps that part at
  // six digits: snippet 42 ends in 100042.
  s.id = "snippet-" + std::to_string(n) + "-4f1c2a9e-8b7d-4c3e-a1f0-" + std::to_string(100000 + n);
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows. Unsplit, the c of "ckfrage" would become part of \xBC.
  s.name = "Antwortbaustein Nr. " + std::to_string(n) +
           " \xE2\x80\x93 R\xC3\xBC"
           "ckfrage zur Bestellung";
  // Six rounds make the HTML and the text grow together. The HTML names the days 1 to 6 (p + 1)
  // and varies its links by n and p, while the text repeats unchanged.
  for (int p = 0; p < 6; ++p) {
    s.html += "<p>Sehr geehrte Damen und Herren,<br>vielen Dank f\xC3\xBCr Ihre Nachricht vom " +
              std::to_string(p + 1) +
              ". M\xC3\xA4rz. Wir haben Ihre Anfrage <b>gepr\xC3\xBC"
              "ft</b> und melden uns "
              "<a href=\"https://example.test/faq?id=" +
              std::to_string(n) + "&amp;p=" + std::to_string(p) +
              "\">hier</a> mit \"allen\" Details.</p>\n<ul><li>Punkt eins</li><li>Punkt zwei</li></ul>\n";
    s.text +=
        "Sehr geehrte Damen und Herren,\nvielen Dank f\xC3\xBCr Ihre Nachricht. Wir haben Ihre Anfrage "
        "gepr\xC3\xBC"
        "ft und melden uns mit \"allen\" Details.\n\t- Punkt eins\n\t- Punkt zwei\n";
  }
  return s;
}

std::vector<Folder> make_library() {
  std::vector<Folder> folders;
  // Counts on across all folders instead of restarting in each, so the snippet ids stay unique
  // from 0 to 9,999.
  int n = 0;
  for (int t = 0; t < kTopFolders; ++t) {
    Folder top{"folder-" + std::to_string(t), "Abteilung " + std::to_string(t), {}, {}};
    for (int f = 0; f < kSubfolders; ++f) {
      Folder sub{
          "folder-" + std::to_string(t) + "-" + std::to_string(f), "Thema " + std::to_string(f), {}, {}};
      // Folders are filled completely before they are moved into their parent, so no finished
      // subtree is copied.
      for (int i = 0; i < kSnippetsPerFolder; ++i) sub.snippets.push_back(make_snippet(n++));
      top.subfolders.push_back(std::move(sub));
    }
    folders.push_back(std::move(top));
  }
  return folders;
}

const std::string& library_body() {
  // Built once, on the first call, and shared by the three readers, so they work on the same
  // bytes. The benchmarks fetch it before their loops, which keeps the building out of the
  // timings.
  static const std::string body = [] {
    // The envelope is written by hand and left open after "folders":. The writer then appends the
    // folder list to the same string, and the closing brace completes the object.
    std::string out = R"({"unchanged":false,"version":"2024-03-01T12:00:00Z#1842","folders":)";
    write_folders_compact(out, make_library());
    out += "}";
    return out;
  }();
  return body;
}

// Accepts every event and keeps nothing: the cost of lexing alone.
struct BareSax {
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  // In nlohmann's SAX interface, true means go on. A false from one of these handlers would end
  // the pass early and make the baseline look faster than it is.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Stops at the first syntax error, and sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

void set_bytes(benchmark::State& state) {
  // Called after the loop, when the iteration count is final. It turns the timings into a
  // throughput, so the three readers can also be compared in bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * library_body().size()));
}

void BM_ReadLibrary_Ours(benchmark::State& state) {
  const std::string& body = library_body();
  for (auto _ : state) {
    // The result lives inside the loop body, so releasing the library it holds is timed as well,
    // just as releasing the DOM is in the next benchmark.
    auto r = read_library_response(body);
    if (!r) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}

void BM_ReadLibrary_NlohmannDom(benchmark::State& state) {
  const std::string& body = library_body();
  for (auto _ : state) {
    json doc = json::parse(body);
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_ReadLibrary_BareSax(benchmark::State& state) {
  const std::string& body = library_body();
  for (auto _ : state) {
    BareSax sax;
    bool ok = json::sax_parse(body.data(), body.data() + body.size(), &sax);
    benchmark::DoNotOptimize(ok);
  }
  set_bytes(state);
}

void BM_BuildTrayMenu_10000Snippets(benchmark::State& state) {
  test::TempDir dir;
  platform::MemoryPlatform mp(dir.path());
  auto app = std::make_shared<App>(mp.platform(), "https://example.test", nullptr);
  // The token, the status and the library are set once ahead of the loop, so each iteration builds
  // the menu from the same state.
  app->state.config.with([](Config& c) { c.token = "t"; });
  app->state.sync_status.set("ok");
  app->state.cache.set(Cache{"1", make_library()});
  for (auto _ : state) {
    auto menu = build_tray_menu(*app);
    benchmark::DoNotOptimize(menu);
  }
}

// Repetitions, run interleaved (see main), and the ratios taken from each one's fastest repetition, so that
// other load on the machine distorts the comparison as little as possible.
BENCHMARK(BM_ReadLibrary_Ours)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ReadLibrary_NlohmannDom)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ReadLibrary_BareSax)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_BuildTrayMenu_10000Snippets)->Unit(benchmark::kMillisecond)->Repetitions(3);

// Prints the ratios the targets speak of after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Collects the fastest time of each benchmark on the way to the console. Aggregates such as mean
  // and median are passed over, since they are not single repetitions.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) {
        // The bare function name leaves out suffixes for options such as the repetitions, so all
        // repetitions of a benchmark meet under one key.
        std::string name = run.run_name.function_name;
        double time = run.GetAdjustedRealTime();
        // The first repetition inserts its time, and later ones replace it only when faster: 12.0,
        // 11.5 and 11.9 leave 11.5.
        auto [it, added] = times_.emplace(name, time);
        if (!added && time < it->second) it->second = time;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark left out by a filter on the command line gives 0 here. The ratios below are then
    // skipped, which also avoids dividing by zero.
    double ours = find("BM_ReadLibrary_Ours"), dom = find("BM_ReadLibrary_NlohmannDom"),
           bare = find("BM_ReadLibrary_BareSax");
    std::printf(
        "library answer: %.1f MB, 10,000 snippets; fastest repetitions (ms): ours %.1f, DOM %.1f, "
        "bare SAX %.1f, tray menu %.2f\n",
        library_body().size() / 1e6, ours, dom, bare, find("BM_BuildTrayMenu"));
    if (ours > 0 && dom > 0) std::printf("ours / DOM parse:   %.2f (target < 1)\n", ours / dom);
    if (ours > 0 && bare > 0) std::printf("ours / bare SAX:    %.2f (target <= 1.3)\n", ours / bare);
  }

 private:
  // Matches by prefix, so "BM_BuildTrayMenu" finds the entry that ends in _10000Snippets. The
  // first match in alphabetical order wins, so a prefix has to fit one benchmark only.
  double find(const std::string& prefix) {
    for (const auto& [name, time] : times_)
      if (name.rfind(prefix, 0) == 0) return time;
    return 0;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  // Writable arrays, because Initialize takes char pointers that are not const. They stay alive
  // for the whole of main, as the argument list points into them.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // With aggregates alone, the reporter would see no single repetitions and would have no fastest
  // time to compare.
  char no_aggregates[] = "--benchmark_report_aggregates_only=false";
  args.insert(args.begin() + 1, {interleave, no_aggregates});  // the command line may still override them
  // Initialize removes the flags it recognises and lowers this count, so it needs a variable of
  // its own that includes the two inserted arguments.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
