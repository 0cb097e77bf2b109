// The status-bar menu for libraries wide and deep: 10,000 folders side by side, 100,000 snippets in one
// folder, folders 25 levels deep. Each step is timed on its own:
//   Model       build_tray_menu from the state (main thread)
//   Export      the first export of that menu: ids, nodes, index (main thread)
//   StatusFlip  a sync-status change with the library unchanged: model and export update (main thread)
//   Layout      a host's GetLayout of the whole menu, made and serialised as GDBus sends it (reply thread)
// Targets: the menu of 100,000 snippets ready within 1 s of the library's arrival (Model + Export + Layout),
// and no step on the main thread over 100 ms (Model + Export, and StatusFlip).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "library/tray_menu.h"
#include "platform/linux/dbus_menu.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace {

using namespace sh;
using platform::linux_desktop::MenuTree;

enum Shape { kWideFolders, kLongFolder, kDeepFolders };
const char* const kShapeNames[] = {"10k_folders", "100k_snippets", "25_deep"};

Snippet snippet(const std::string& id) {
  return Snippet{id,
                 "Antwortbaustein " + id +
                     " \xE2\x80\x93 R\xC3\xBC"
                     "ckfrage",
                 "<p>x</p>", "x"};
}

std::vector<Folder> library(Shape shape) {
  std::vector<Folder> folders;
  switch (shape) {
    case kWideFolders:
      for (int i = 0; i < 10'000; ++i)
        folders.push_back(Folder{
            "f" + std::to_string(i), "Ordner " + std::to_string(i), {snippet("s" + std::to_string(i))}, {}});
      break;
    case kLongFolder: {
      Folder folder{"all", "Alle Bausteine", {}, {}};
      for (int i = 0; i < 100'000; ++i) folder.snippets.push_back(snippet(std::to_string(i)));
      folders.push_back(std::move(folder));
      break;
    }
    case kDeepFolders: {
      // 25 levels of 100 snippets each; built from the inside out.
      Folder inner;
      for (int level = 25; level >= 1; --level) {
        Folder folder{"f" + std::to_string(level), "Ebene " + std::to_string(level), {}, {}};
        for (int i = 0; i < 100; ++i)
          folder.snippets.push_back(snippet(std::to_string(level) + "-" + std::to_string(i)));
        if (level < 25) folder.subfolders.push_back(std::move(inner));
        inner = std::move(folder);
      }
      folders.push_back(std::move(inner));
      break;
    }
  }
  return folders;
}

struct Fixture {
  explicit Fixture(Shape shape) {
    app->state.config.with([](Config& c) { c.token = "t"; });
    app->state.sync_status.set("ok");
    app->state.cache.set(Cache{"1", library(shape)});
  }
  test::TempDir dir;
  platform::MemoryPlatform mp{dir.path()};
  std::shared_ptr<App> app = std::make_shared<App>(mp.platform(), "https://example.test", nullptr);
};

void BM_Model(benchmark::State& state) {
  Fixture f(static_cast<Shape>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  for (auto _ : state) {
    auto menu = build_tray_menu(*f.app);
    benchmark::DoNotOptimize(menu);
  }
}

void BM_Export(benchmark::State& state) {
  Fixture f(static_cast<Shape>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  const platform::Menu menu = build_tray_menu(*f.app);
  for (auto _ : state) {
    MenuTree tree;
    auto changes = tree.update(menu);
    benchmark::DoNotOptimize(changes);
    state.PauseTiming();  // releasing the tree is not part of the export
    { MenuTree gone = std::move(tree); }
    state.ResumeTiming();
  }
}

void BM_StatusFlip(benchmark::State& state) {
  Fixture f(static_cast<Shape>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  MenuTree tree;
  tree.update(build_tray_menu(*f.app));
  bool offline = false;
  for (auto _ : state) {
    offline = !offline;
    f.app->state.sync_status.set(offline ? "offline" : "ok");
    auto changes = tree.update(build_tray_menu(*f.app));
    if (changes.layout_changed.size() != 1) state.SkipWithError("more than the top level changed");
    benchmark::DoNotOptimize(changes);
  }
}

// The reply as GDBus puts it on the wire.
size_t reply_bytes(const MenuTree& tree) {
  GDBusMessage* call =
      g_dbus_message_new_method_call(":1.1", "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  g_dbus_message_set_serial(call, 1);
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  GVariant* layout = platform::linux_desktop::menu_layout(*tree.root(), -1, {});
  g_dbus_message_set_body(reply, g_variant_new("(u@(ia{sv}av))", tree.revision(), layout));
  g_variant_unref(layout);
  gsize size = 0;
  guchar* blob = g_dbus_message_to_blob(reply, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  g_free(blob);
  g_object_unref(reply);
  g_object_unref(call);
  return size;
}

// A host's GetLayout of the whole menu, from the reply's making to its bytes.
void BM_Layout(benchmark::State& state) {
  Fixture f(static_cast<Shape>(state.range(0)));
  state.SetLabel(kShapeNames[state.range(0)]);
  MenuTree tree;
  tree.update(build_tray_menu(*f.app));
  size_t bytes = 0;
  for (auto _ : state) bytes = reply_bytes(tree);
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

void shapes(benchmark::internal::Benchmark* b) {
  b->Arg(kWideFolders)
      ->Arg(kLongFolder)
      ->Arg(kDeepFolders)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Model)->Apply(shapes);
BENCHMARK(BM_Export)->Apply(shapes);
BENCHMARK(BM_StatusFlip)->Apply(shapes);
BENCHMARK(BM_Layout)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
