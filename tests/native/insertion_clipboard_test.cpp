// The HTML document offered for a snippet, and what each mode puts on the clipboard.
#include <gtest/gtest.h>

#include <memory>

#include "insertion/clipboard.h"
#include "platform/memory/memory_platform.h"
#include "temp_dir.h"

namespace sh {
namespace {

using platform::MemoryPlatform;
using platform::PasteboardContents;

// The whole wrapper is spelled out, so every comparison is byte for byte. The outer div is not
// added here: each expected body has to bring its own.
std::string document_with_body(const std::string& body) {
  return R"(<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>)" +
         body + "</body></html>";
}

// These are the styled forms of the bare opening tags b, i and u. Closing tags stay as they are,
// so the cases append a plain "</b>" or "</i>" by hand.
constexpr const char* kBold = R"(<b style="font-weight:bold">)";
constexpr const char* kItalic = R"(<i style="font-style:italic">)";
constexpr const char* kUnderline = R"(<u style="text-decoration:underline">)";

// The fields html and text are the two inputs; body is what must stand between the body tags, div
// included. The name is only printed when a case fails.
struct DocumentCase {
  const char* name;
  std::string html;
  std::string text;
  std::string body;
};

TEST(BuildHtmlDocument, BodyFromHtmlOrEscapedText) {
  const DocumentCase cases[] = {
      {"escaped text when html is empty", "", "a<b\nc & d", "<div>a&lt;b<br>c &amp; d</div>"},
      {"blank html of spaces, tabs and line feeds", " \t\n \n", "x", "<div>x</div>"},
      {"blank html of other Unicode white space", "\u00A0\u2003\u3000\u0085\u2028\u202F\u205F\u1680\r\v\f",
       "x", "<div>x</div>"},
      {"zero-width space is content", "\u200B", "x", "<div>\u200B</div>"},
      {"html with surrounding spaces is not trimmed", " <i>y</i> ", "y",
       std::string("<div> ") + kItalic + "y</i> </div>"},
      {"both empty", "", "", "<div></div>"},
      {"lone carriage return stays", "", "a\rb", "<div>a\rb</div>"},
      {"two CR LF pairs give two breaks", "", "a\r\n\r\nb", "<div>a<br><br>b</div>"},
      {"CR before CR LF", "", "a\r\r\nb", "<div>a\r<br>b</div>"},
      {"greater-than and quotes in text", "", "x > \"y\" 'z'", "<div>x &gt; \"y\" 'z'</div>"},
      {"entities in text are escaped once", "", "&lt;", "<div>&amp;lt;</div>"},
      {"text that looks like a tag is not styled", "", "<b>x</b>", "<div>&lt;b&gt;x&lt;/b&gt;</div>"},
      {"all three opening tags, every occurrence", "<b>1</b><i>2</i><u>3</u><b>4</b>", "",
       std::string("<div>") + kBold + "1</b>" + kItalic + "2</i>" + kUnderline + "3</u>" + kBold +
           "4</b></div>"},
      {"other spellings of tags stay", "<B>a</B><b class=\"k\">b</b><strong>c</strong><b >d</b>", "",
       "<div><B>a</B><b class=\"k\">b</b><strong>c</strong><b >d</b></div>"},
      {"a block still gets the wrapper", "<div><b>x</b></div>", "x",
       std::string("<div><div>") + kBold + "x</b></div></div>"},
      {"html wins over text", "<p>h</p>", "t", "<div><p>h</p></div>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_html_document(c.html, c.text), document_with_body(c.body)) << c.name;
  }
}

// A cut-off sequence must not be taken for white space. C2 is the first byte of U+00A0, and E3 80
// are the first two of U+3000 (E3 80 80), both of which count as blank when whole. Here the bytes
// go through unchanged, and the text "x" is not used in their place.
TEST(BuildHtmlDocument, MalformedUtf8IsContentNotBlank) {
  EXPECT_EQ(build_html_document("\xC2", "x"), document_with_body("<div>\xC2</div>"));
  EXPECT_EQ(build_html_document(" \xE3\x80", "x"), document_with_body("<div> \xE3\x80</div>"));
}

// The order of the members matters: mp is built from the path of dir, and pasteboard is a
// reference obtained through mp, so each has to be declared after the one it needs.
class WriteClipboard : public ::testing::Test {
 protected:
  test::TempDir dir;
  MemoryPlatform mp{dir.path()};
  platform::Pasteboard& pasteboard = mp.platform().pasteboard;
};

// The two forms differ on purpose: "a<b\r\nc" becomes "a&lt;b<br>c" in the document, while the
// plain text keeps its bare "<" and its CR LF.
TEST_F(WriteClipboard, HtmlModeOffersTheDocumentAndTheUnescapedText) {
  ASSERT_TRUE(write_clipboard(pasteboard, "", "a<b\r\nc", false).ok());
  EXPECT_EQ(mp.pasteboard(),
            (PasteboardContents{true, document_with_body("<div>a&lt;b<br>c</div>"), "a<b\r\nc"}));
}

// An empty text is still written as empty text and does not fall back to the HTML. The request
// list proves that plain mode makes one text write per call and never an HTML write.
TEST_F(WriteClipboard, PlainModeIgnoresTheHtml) {
  ASSERT_TRUE(write_clipboard(pasteboard, "<b>x</b>", "plain", true).ok());
  EXPECT_EQ(mp.pasteboard(), (PasteboardContents{false, "", "plain"}));
  ASSERT_TRUE(write_clipboard(pasteboard, "<b>x</b>", "", true).ok());
  EXPECT_EQ(mp.pasteboard(), (PasteboardContents{false, "", ""}));
  EXPECT_EQ(mp.requests(), (std::vector<std::string>{"pasteboard.write_text", "pasteboard.write_text"}));
}

// There is no row for an HTML failure in plain mode, because that mode makes no HTML write that
// could fail. A text failure appears in both modes, since HTML mode offers the plain text too.
TEST_F(WriteClipboard, PasteboardErrorsArePassedOnUnchanged) {
  using F = platform::MemoryPasteboard::Failure;
  const struct {
    platform::MemoryPasteboard::Failure failure;
    bool plain_only;
    std::string_view message;
  } cases[] = {
      {F::unavailable, false, platform::kPasteboardUnavailable},
      {F::unavailable, true, platform::kPasteboardUnavailable},
      {F::html, false, platform::kPasteboardWriteFailed},
      {F::text, false, platform::kPasteboardWriteFailed},
      {F::text, true, platform::kPasteboardWriteFailed},
  };
  for (const auto& c : cases) {
    // Each row injects its failure and clears it at the end of the loop body, so that no row sees
    // the failure of the one before.
    mp.inject_failure(c.failure);
    Status status = write_clipboard(pasteboard, "<i>x</i>", "x", c.plain_only);
    ASSERT_FALSE(status.ok()) << static_cast<int>(c.failure);
    EXPECT_EQ(status.error().message, c.message) << static_cast<int>(c.failure) << " plain " << c.plain_only;
    mp.clear_failure(c.failure);
  }
}

}  // namespace
}  // namespace sh
