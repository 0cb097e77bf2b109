#include "insertion/clipboard.h"

#include "library/utf8.h"

namespace sh {

namespace {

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
  // An `html` of white space only carries nothing visible, so the plain text is offered as HTML instead.
  std::string body = trim_white_space(html).empty() ? escape_text(text) : std::string(html);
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
