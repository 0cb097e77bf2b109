#include "insertion/clipboard.h"

#include <cstdint>

namespace sh {

namespace {

// The Unicode White_Space property. An `html` made only of these characters carries no visible content, so
// the plain text is offered as HTML instead.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at `pos` and advances past it. A malformed sequence yields U+FFFD for its
// first byte, which is not white space: such text is never taken for blank.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(pos);
  std::size_t length = b0 < 0x80             ? 1
                       : (b0 & 0xE0) == 0xC0 ? 2
                       : (b0 & 0xF0) == 0xE0 ? 3
                       : (b0 & 0xF8) == 0xF0 ? 4
                                             : 0;
  if (length == 0 || pos + length > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += length;
  return c;
}

bool is_blank(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (!is_white_space(next_code_point(s, pos))) return false;
  }
  return true;
}

// The plain text as HTML: markup characters escaped, line breaks as <br>. The ampersand goes first so the
// entities made here are not escaped again; quotes need no escaping outside attributes.
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        // A CR LF pair is one line break; a lone CR stays as it is.
        if (i + 1 < text.size() && text[i + 1] == '\n') {
          out += "<br>";
          ++i;
        } else {
          out += c;
        }
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string build_html_document(std::string_view html, std::string_view text) {
  std::string body = is_blank(html) ? escape_text(text) : std::string(html);
  // Receiving editors often drop the meaning of bare <b>, <i> and <u> when they take HTML from the
  // clipboard; an inline style keeps it.
  replace_all(body, "<b>", R"(<b style="font-weight:bold">)");
  replace_all(body, "<i>", R"(<i style="font-style:italic">)");
  replace_all(body, "<u>", R"(<u style="text-decoration:underline">)");

  std::string document;
  document.reserve(body.size() + 128);
  document +=
      R"(<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>)";
  document += "<div>";
  document += body;
  document += "</div></body></html>";
  return document;
}

Status write_clipboard(App& app, std::string_view html, std::string_view text, bool plain_only) {
  if (plain_only) return app.platform.pasteboard.write_text(text);
  return app.platform.pasteboard.write_html(build_html_document(html, text), text);
}

}  // namespace sh
