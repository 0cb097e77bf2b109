// From the process entry to the running program: run() and the set-up step on the in-memory platform.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <thread>

#include "app/run.h"
#include "app/tray_image.h"
#include "app_fixture.h"

namespace sh::test {
namespace {

using Requests = std::vector<std::string>;

// Stored settings of a signed-in user, in the layout the program itself writes: two-space indent,
// this key order, no newline at the end. One test compares the file with this text byte for byte,
// so a change of spacing here has to match the writer. The file holds no token; tests put that
// into the keychain separately.
const std::string kSignedIn =
    "{\n  \"server\": \"https://srv.example\",\n  \"pinned\": false,\n  \"autostart_initialized\": true\n}";

// Fixture for the start of the program. Tests first lay out the files, the keychain token or a
// failure and then call setup_app() or run(), since the start is what reacts to them.
class Setup : public AppTest {
 protected:
  // Position of a request in the platform's log, or the log's length when it is missing: with
  // three entries an absent request gives 3. EXPECT_LT(index_of(a), index_of(b)) thus fails when a
  // is missing but holds when only b is, so b needs a check of its own.
  std::size_t index_of(const std::string& request) const {
    auto requests = platform_.requests();
    // Searching the local copy keeps both iterators in the same container.
    return std::find(requests.begin(), requests.end(), request) - requests.begin();
  }
};

// Decoding needs no platform, so this is a plain TEST without the fixture.
TEST(TrayImage, TheEmbeddedImageIsA44x44BlackTemplate) {
  auto image = decode_png_rgba(tray_image_png());
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image.value().width, 44u);
  EXPECT_EQ(image.value().height, 44u);
  const auto& pixels = image.value().pixels;
  ASSERT_EQ(pixels.size(), 44u * 44u * 4u);
  // A template image carries its shape in the alpha channel; these flags record whether both clear
  // and solid pixels occur.
  bool transparent = false, opaque = false;
  // Four bytes per pixel with alpha last: i = 8 is pixel 2, its alpha at index 11.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] == 0) transparent = true;
    if (pixels[i + 3] == 255) opaque = true;
    // The colour of a fully transparent pixel is invisible and not checked. Or-ing the three
    // colour bytes gives 0 just when all three are 0.
    if (pixels[i + 3] != 0) {
      EXPECT_EQ(pixels[i] | pixels[i + 1] | pixels[i + 2], 0) << "pixel " << i / 4;
    }
  }
  // An empty image or a solid square would pass the colour check above, but not this one.
  EXPECT_TRUE(transparent && opaque);

  // Three stages of bad input: nothing at all, a correct PNG signature followed by junk, and a
  // real file that stops after 100 bytes. Each has to come back as an error result.
  EXPECT_FALSE(decode_png_rgba("").ok());
  EXPECT_FALSE(decode_png_rgba("\x89PNG\r\n\x1a\n garbage").ok());
  EXPECT_FALSE(decode_png_rgba(tray_image_png().substr(0, 100)).ok()) << "a cut-off file";
}

// Status bars show the icon at 16 to 128 pixels: the same black drawing comes at each of those sizes,
// covering the same share of its square as the 44-pixel template does.
TEST_F(Setup, TheIconComesDrawnAtTheSizesStatusBarsShowItAt) {
  ASSERT_TRUE(setup_app(*app_).ok());
  auto tray = platform_.tray_icon();
  ASSERT_TRUE(tray);
  // Mean alpha as a share between 0 and 1: a square with half its pixels solid and the rest clear
  // gives 0.5. The leading 255.0 makes the whole product floating point.
  auto ink = [](const platform::RgbaImage& image) {
    double sum = 0;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) sum += image.pixels[i];
    return sum / (255.0 * image.width * image.height);
  };
  // Collected in the order delivered, so the final comparison checks the order too and also fails
  // for an empty list, which the loop would pass over.
  std::vector<std::uint32_t> sizes;
  for (const auto& image : tray->other_sizes) {
    SCOPED_TRACE(image.width);
    sizes.push_back(image.width);
    EXPECT_EQ(image.height, image.width);
    // Must hold before the pixel loop, which indexes up to i + 2. For the 128-pixel image it is
    // 128 * 128 * 4 = 65536 bytes.
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
      ASSERT_EQ(image.pixels[i] | image.pixels[i + 1] | image.pixels[i + 2], 0) << "pixel " << i / 4;
    // Smoothed edges differ from size to size, hence a tolerance: at 16 pixels, 0.02 of 256 is
    // about five solid pixels.
    EXPECT_NEAR(ink(image), ink(tray->image), 0.02);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 22, 24, 32, 48, 64, 96, 128}));
}

// No settings file and no token were laid out, so everything checked here comes from the defaults.
TEST_F(Setup, FirstStartTurnsAutostartOnCreatesTheIconAndAsksForSignIn) {
  ASSERT_TRUE(setup_app(*app_).ok());

  // The accessory policy keeps a macOS program out of the Dock, so it is requested before anything
  // becomes visible.
  EXPECT_EQ(platform_.requests().front(), "activation_policy accessory");
  EXPECT_TRUE(platform_.autostart_enabled());
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"server\": \"https://default.example\",\n  \"pinned\": false,\n  "
            "\"autostart_initialized\": true\n}");
  // Field order is server, token, pinned, autostart_initialized; the missing token is what leads
  // to the sign-in window below.
  EXPECT_EQ(app_->state.config.get(), (Config{"https://default.example", std::nullopt, false, true}));

  auto tray = platform_.tray_icon();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main-tray");
  EXPECT_EQ(tray->image.width, 44u);
  EXPECT_EQ(tray->image.height, 44u);
  EXPECT_EQ(tray->image.pixels.size(), 44u * 44u * 4u);
  EXPECT_TRUE(tray->is_template);
  EXPECT_EQ(tray->tooltip, "Schnipselhort");
  EXPECT_TRUE(tray->menu_on_left_click);
  EXPECT_FALSE(tray->menu.empty());

  // Not signed in: the window comes forward for the sign-in, after the icon exists.
  auto w = *platform_.window("main");
  EXPECT_TRUE(w.visible && w.focused);
  EXPECT_FALSE(w.on_top || w.all_workspaces);
  EXPECT_LT(index_of("create_tray_icon main-tray"), index_of("show_window main"));
  // The unpinned state is applied even on a first start, and before showing, so the window appears
  // at its proper level.
  EXPECT_LT(index_of("on_top_false main"), index_of("show_window main"));
}

TEST_F(Setup, TemporaryFilesLeftByCutShortWritesAreRemovedAtStart) {
  // What earlier runs left when they were killed while saving: the settings and the cache stay readable.
  write_file(config_file(), kSignedIn);
  // A leftover is named with a dot, the target's file name, ".tmp-" and two numbers. One lies
  // beside each target, so the clean-up has to cover both places.
  const auto config_leftover = config_file().parent_path() / ".config.json.tmp-999999999-0";
  const auto cache_leftover = cache_file().parent_path() / ".library-cache.json.tmp-999999999-3";
  // Both contents stop in the middle of the JSON: removal cannot depend on being able to parse
  // them.
  write_file(config_leftover, "{\n  \"server\": \"https://half");
  write_file(cache_leftover, "{\n  \"version\": \"7\",\n  \"folders\": [");
  ASSERT_TRUE(setup_app(*app_).ok());
  EXPECT_FALSE(std::filesystem::exists(config_leftover));
  EXPECT_FALSE(std::filesystem::exists(cache_leftover));
  EXPECT_TRUE(std::filesystem::exists(config_file()));
}

// Being signed in takes both halves: the stored settings and the token in the keychain.
TEST_F(Setup, AStoredSessionStartsHiddenAndDownloadsAtOnce) {
  write_file(config_file(), kSignedIn);
  platform_.set_keychain_token("tok");
  write_file(cache_file(),
             R"({"version":"v9","folders":[{"id":"f","name":"F","snippets":[{"id":"s","name":"S"}]}]})");

  ASSERT_TRUE(setup_app(*app_).ok());

  EXPECT_EQ(app_->state.config.get(), (Config{"https://srv.example", "tok", false, true}));
  // The cached library is loaded during set-up, without waiting for the download.
  EXPECT_EQ(app_->state.cache.get().version, "v9");
  EXPECT_EQ(app_->state.cache.get().folders.size(), 1u);
  EXPECT_FALSE(platform_.window("main")->visible);
  EXPECT_TRUE(platform_.tray_icon());
  // A position equal to the log's length means the request was not made.
  EXPECT_EQ(index_of("autostart.enable"), platform_.requests().size()) << "no second attempt";
  EXPECT_EQ(read_file(config_file()), kSignedIn) << "nothing to save";
  // The download is not finished, or even begun, when setup_app() returns, so the test waits for
  // the counter instead of reading it once.
  EXPECT_TRUE(platform_.wait_until([&] { return *http_requests_ >= 1; })) << "the first pass runs at once";
}

TEST_F(Setup, APinnedWindowIsShownAboveAllAndOnEveryWorkspace) {
  write_file(config_file(), R"({"server":"https://srv.example","pinned":true,"autostart_initialized":true})");
  // With a token present, the missing sign-in cannot be the reason the window is shown; only the
  // pin is left.
  platform_.set_keychain_token("tok");
  ASSERT_TRUE(setup_app(*app_).ok());
  auto w = *platform_.window("main");
  EXPECT_TRUE(w.visible && w.on_top && w.all_workspaces);
}

// "pinned" is a text instead of a boolean. That one wrong type discards the whole file, including
// its valid server address.
TEST_F(Setup, AnUnreadableFileGivesTheInitialSettingsAndIsOverwritten) {
  write_file(config_file(),
             R"({"server":"https://srv.example","pinned":"true","autostart_initialized":true})");
  // Valid JSON without "folders": the cache is dropped whole as well, version included.
  write_file(cache_file(), R"({"version":"v9"})");
  platform_.set_keychain_token("tok");  // never looked at: the file is ignored whole

  ASSERT_TRUE(setup_app(*app_).ok());

  // The discarded file also held the autostart flag, so this counts as a first start again.
  EXPECT_TRUE(platform_.autostart_enabled());
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"server\": \"https://default.example\",\n  \"pinned\": false,\n  "
            "\"autostart_initialized\": true\n}");
  EXPECT_EQ(app_->state.config.get().token, std::nullopt);
  EXPECT_EQ(app_->state.cache.get(), Cache{});
  EXPECT_TRUE(platform_.window("main")->visible);
}

// The flag records that autostart was attempted, not that it worked. A failure does not stop
// set-up either.
TEST_F(Setup, AFailedFirstAutostartIsNotTriedAgain) {
  platform_.inject_failure(platform::MemoryAutostart::Failure::enable);
  ASSERT_TRUE(setup_app(*app_).ok());
  EXPECT_FALSE(platform_.autostart_enabled());
  EXPECT_NE(read_file(config_file()).find("\"autostart_initialized\": true"), std::string::npos);

  // The next start of the program.
  platform::MemoryPlatform next(root_);
  // The second platform shares the directory but has its own request log and no injected failure,
  // so the stored flag alone can hold the attempt back.
  auto again = std::make_shared<App>(next.platform(), "https://default.example", http_factory());
  ASSERT_TRUE(setup_app(*again).ok());
  Requests requests = next.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "autostart.enable"), 0);
}

// Unlike autostart, the icon is essential. The window stays hidden although nobody is signed in,
// because the icon is created before the window is shown.
TEST_F(Setup, AnIconThatCannotBeCreatedEndsTheStart) {
  platform_.inject_failure(platform::MemoryShell::Failure::tray_create);
  auto status = setup_app(*app_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "tray icon could not be created");
  EXPECT_FALSE(platform_.window("main")->visible);
}

// --- run() -----------------------------------------------------------------------------------------------

platform::AppContext test_context() {
  // The smallest context the tests need; the label has to be "main", the name under which the
  // window is looked up.
  platform::AppContext context;
  context.product_name = "Schnipselhort";
  context.window.label = "main";
  return context;
}

TEST_F(Setup, ASecondCopyEndsWithZeroBeforeShowingAnything) {
  platform_.set_second_copy_running(true);
  bool built = false;
  int code = run(
      platform_.platform(),
      [&]() -> Result<platform::AppContext> {
        built = true;
        return test_context();
      },
      http_factory());
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(built);
  // The claim is the whole log: neither the event loop nor set-up was reached, so no settings file
  // appears either.
  EXPECT_EQ(platform_.requests(), Requests{"single_instance.claim"});
  EXPECT_FALSE(platform_.tray_icon());
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

// The builder can fail by returning an error or by throwing; exit code and message must be the
// same for both.
TEST_F(Setup, AContextThatCannotBeBuiltEndsWith101) {
  for (bool throws : {false, true}) {
    // A new platform per round keeps the first round's claim out of the second round's log.
    platform::MemoryPlatform fresh(root_);
    ::testing::internal::CaptureStderr();
    int code = run(
        fresh.platform(),
        [throws]() -> Result<platform::AppContext> {
          // An exception that leaves a thread's function would terminate the process, and the
          // builder runs on a thread of its own. Getting 101 shows it was caught there and handed
          // over.
          if (throws) throw std::runtime_error("Seitentabelle kaputt");
          return fail("Seitentabelle kaputt");
        },
        http_factory());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "Schnipselhort konnte nicht gestartet werden: Seitentabelle kaputt\n");
    EXPECT_EQ(fresh.requests(), Requests{"single_instance.claim"}) << "the event loop never starts";
  }
}

TEST_F(Setup, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id builder;
  int code = run(
      platform_.platform(),
      [&]() -> Result<platform::AppContext> {
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the size is the one really in force and
        // not merely the one asked for.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        builder = std::this_thread::get_id();
        return test_context();
      },
      http_factory());
  EXPECT_EQ(code, 0);
  EXPECT_NE(builder, std::this_thread::get_id());
  // At least 8 * 1024 * 1024 = 8388608 bytes; the system may round a stack size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// On the in-memory platform run() returns while its handlers stay registered, so the test can then
// play the page, the menu and the shell.
TEST_F(Setup, TheRunningProgramAnswersThePageTheMenuAndTheShell) {
  ASSERT_EQ(
      run(
          platform_.platform(), [] { return Result<platform::AppContext>(test_context()); }, http_factory()),
      0);
  Requests requests = platform_.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "single_instance.claim");
  EXPECT_EQ(requests[1], "run");
  // Set-up's first request comes after "run": set-up happens inside the event loop, not before it.
  EXPECT_EQ(requests[2], "activation_policy accessory");
  EXPECT_TRUE(platform_.window("main")->visible) << "set-up ran: nobody is signed in";

  auto state = platform_.call_command("get_state", "{}");
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state.value().starts_with(R"({"server":")")) << state.value();
  // Command names are matched with exact case.
  EXPECT_EQ(platform_.call_command("Get_State", "{}").error().message, "Command Get_State not found");

  const auto& handlers = platform_.handlers();
  // No code stands for an exit the program did not ask for; a code, here 0, lets it through.
  EXPECT_FALSE(handlers.exit_requested(std::nullopt)) << "the shell's own exit requests are refused";
  EXPECT_TRUE(handlers.exit_requested(0));

  // Closing only hides the window, which is why the second launch can bring it back.
  platform_.request_close("main");
  EXPECT_FALSE(platform_.window("main")->visible);
  platform_.second_launch({"egal"}, "/");
  EXPECT_TRUE(platform_.window("main")->visible);

  // No unsaved work was reported, so one click is enough.
  platform_.click_menu_item("quit");
  EXPECT_EQ(platform_.exit_code(), 0);
}

}  // namespace
}  // namespace sh::test
