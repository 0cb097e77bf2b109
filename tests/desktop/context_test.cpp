// The application context as the program carries it: identity, the window, the default icon and the page's
// files, each stored as one Brotli stream that gives back the file of ui/ exactly.

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "context/app_context.h"
#include "context/page_files.h"

namespace sh {
namespace {

// Compares the compiled-in context and page files with fixed expectations and with the ui folder
// on disk. For the round trip, read_ui_file supplies a source file's raw bytes and decompress
// unpacks the stored stream; the two must match byte for byte. app.js is the exception, since its
// source first gets the same address substitution as the build.
std::string read_ui_file(const std::string& name) {
  std::ifstream in(std::string(SH_UI_DIR) + "/" + name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The buffer caps a page file at 16 MiB (16 << 20 = 16,777,216 bytes); a larger one fails the
// check. size goes in as the capacity and comes back as the decoded length, to which the string is
// then cut.
std::string decompress(std::string_view stored) {
  std::string out(16 << 20, '\0');
  size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

TEST(AppContext, DescribesTheProgramAndItsHiddenWindow) {
  auto built = build_app_context();
  ASSERT_TRUE(built);
  const auto& c = built.value();
  EXPECT_EQ(c.product_name, "Schnipselhort");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "team.ostervale.schnipselhort");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Schnipselhort");
  EXPECT_EQ(std::tie(c.window.width, c.window.height, c.window.min_width, c.window.min_height),
            std::make_tuple(980, 600, 620, 400));
  EXPECT_TRUE(c.window.centered);
  EXPECT_FALSE(c.window.visible);
  EXPECT_EQ(c.window_icon.width, 32u);
  EXPECT_EQ(c.window_icon.height, 32u);
  // 32 × 32 pixels at 4 bytes each.
  EXPECT_EQ(c.window_icon.pixels.size(), 4096u);
  ASSERT_TRUE(c.page_file);
  EXPECT_EQ(c.page_file("/index.html"), context::find_page_file("/index.html"));
}

TEST(PageFiles, EachFileComesBackExactlyWithItsContentType) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {{"index.html", "text/html"},   {"style.css", "text/css"},
                        {"rtf.js", "text/javascript"}, {"html.js", "text/javascript"},
                        {"app.js", "text/javascript"}, {"icon.png", "image/png"}};
  for (const auto& c : cases) {
    const platform::PageFile* file = context::find_page_file(std::string("/") + c.name);
    // Fatal, because the lines below dereference file.
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(file->content_type, c.type);
    std::string expected = read_ui_file(c.name);
    if (std::string(c.name) == "app.js") {
      // The build's server address takes the placeholder's place.
      const std::string placeholder = "@SCHNIPSELHORT_DEFAULT_SERVER_URL@";
      // The search resumes where the inserted address begins, so that address must not contain the
      // placeholder, or the loop would never end.
      for (size_t at = expected.find(placeholder); at != std::string::npos;
           at = expected.find(placeholder, at))
        expected.replace(at, placeholder.size(), SH_DEFAULT_SERVER_URL);
    }
    EXPECT_EQ(decompress(file->brotli), expected) << c.name;
  }
  // With the six names above all found, a count of six rules out extra keys.
  EXPECT_EQ(context::page_file_keys().size(), 6u);
}

TEST(PageFiles, OnlyTheExactKeysAreFound) {
  // Lookup neither adds a slash, folds case, resolves dots nor strips a query.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "//index.html",
                           "/../ui/app.js", "/app.js?x=1", "/favicon.ico"})
    EXPECT_EQ(context::find_page_file(path), nullptr) << path;
}

}  // namespace
}  // namespace sh
