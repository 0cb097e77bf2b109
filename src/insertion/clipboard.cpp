#include "insertion/clipboard.h"

#include "base/utf8.h"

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

// Appends `html` with every bare <b>, <i> and <u> given an inline style: receiving editors often drop the
// meaning of the bare tags when they take HTML from the clipboard. One pass, so a body with many tags costs
// no more than a plain one.
void append_styled(std::string& out, std::string_view html) {
  static constexpr struct {
    std::string_view tag, styled;
  } kStyled[] = {
      {"<b>", R"(<b style="font-weight:bold">)"},
      {"<i>", R"(<i style="font-style:italic">)"},
      {"<u>", R"(<u style="text-decoration:underline">)"},
  };
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t pos = html.find('<'); pos != std::string_view::npos; pos = html.find('<', pos + 1)) {
    for (const auto& style : kStyled) {
      if (!html.substr(pos).starts_with(style.tag)) continue;
      out.append(html, run, pos - run);
      out += style.styled;
      run = pos + style.tag.size();
      break;
    }
  }
  out.append(html, run);
}

}  // namespace

std::string build_html_document(std::string_view html, std::string_view text) {
  // An `html` of white space only carries nothing visible, so the plain text is offered as HTML instead.
  std::string escaped;
  std::string_view body = html;
  if (trim_white_space(html).empty()) body = escaped = escape_text(text);

  std::string document;
  document.reserve(body.size() + body.size() / 8 + 128);
  document +=
      R"(<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>)";
  document += "<div>";
  append_styled(document, body);
  document += "</div></body></html>";
  return document;
}

Status write_clipboard(platform::Pasteboard& pasteboard, std::string_view html, std::string_view text,
                       bool plain_only) {
  if (plain_only) return pasteboard.write_text(text);
  return pasteboard.write_html(build_html_document(html, text), text);
}

}  // namespace sh
