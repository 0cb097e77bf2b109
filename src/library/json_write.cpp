// The byte-exact JSON writers: compact for events and replies, pretty (two spaces a level) for the files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/json.h"

namespace sh {
namespace {

// Whether a byte must be written escaped: the double quote, the backslash and the control characters.
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

void write_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

void indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_snippet_compact(std::string& out, const Snippet& s) {
  out += "{\"id\":";
  write_json_string(out, s.id);
  out += ",\"name\":";
  write_json_string(out, s.name);
  out += ",\"html\":";
  write_json_string(out, s.html);
  out += ",\"text\":";
  write_json_string(out, s.text);
  out += '}';
}

void write_folder_compact(std::string& out, const Folder& f) {
  out += "{\"id\":";
  write_json_string(out, f.id);
  out += ",\"name\":";
  write_json_string(out, f.name);
  out += ",\"snippets\":[";
  for (std::size_t i = 0; i < f.snippets.size(); ++i) {
    if (i) out += ',';
    write_snippet_compact(out, f.snippets[i]);
  }
  out += "],\"subfolders\":";
  write_folders_compact(out, f.subfolders);
  out += '}';
}

void write_snippet_pretty(std::string& out, const Snippet& s, int level) {
  out += '{';
  indent(out, level + 1);
  out += "\"id\": ";
  write_json_string(out, s.id);
  out += ',';
  indent(out, level + 1);
  out += "\"name\": ";
  write_json_string(out, s.name);
  out += ',';
  indent(out, level + 1);
  out += "\"html\": ";
  write_json_string(out, s.html);
  out += ',';
  indent(out, level + 1);
  out += "\"text\": ";
  write_json_string(out, s.text);
  indent(out, level);
  out += '}';
}

void write_snippets_pretty(std::string& out, const std::vector<Snippet>& snippets, int level) {
  if (snippets.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (i) out += ',';
    indent(out, level + 1);
    write_snippet_pretty(out, snippets[i], level + 1);
  }
  indent(out, level);
  out += ']';
}

void write_folder_pretty(std::string& out, const Folder& f, int level) {
  out += '{';
  indent(out, level + 1);
  out += "\"id\": ";
  write_json_string(out, f.id);
  out += ',';
  indent(out, level + 1);
  out += "\"name\": ";
  write_json_string(out, f.name);
  out += ',';
  indent(out, level + 1);
  out += "\"snippets\": ";
  write_snippets_pretty(out, f.snippets, level + 1);
  out += ',';
  indent(out, level + 1);
  out += "\"subfolders\": ";
  write_folders_pretty(out, f.subfolders, level + 1);
  indent(out, level);
  out += '}';
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text, run, i - run);
    write_escaped(out, c);
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void write_folders_compact(std::string& out, const std::vector<Folder>& folders) {
  out += '[';
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) out += ',';
    write_folder_compact(out, folders[i]);
  }
  out += ']';
}

void write_folders_pretty(std::string& out, const std::vector<Folder>& folders, int level) {
  if (folders.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) out += ',';
    indent(out, level + 1);
    write_folder_pretty(out, folders[i], level + 1);
  }
  indent(out, level);
  out += ']';
}

std::string write_cache_file(const Cache& cache) {
  std::string out = "{\n  \"version\": ";
  write_json_string(out, cache.version);
  out += ",\n  \"folders\": ";
  write_folders_pretty(out, cache.folders, 1);
  out += "\n}";
  return out;
}

std::string write_config_file(const Config& config) {
  std::string out = "{\n  \"server\": ";
  write_json_string(out, config.server);
  out += ",\n  \"pinned\": ";
  out += config.pinned ? "true" : "false";
  out += ",\n  \"autostart_initialized\": ";
  out += config.autostart_initialized ? "true" : "false";
  out += "\n}";
  return out;
}

}  // namespace sh
