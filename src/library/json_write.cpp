// The byte-exact JSON writers: compact for events and replies, pretty (two spaces a level) for the files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/json.h"

namespace sh {
namespace {

// One walk over the records serves both layouts: the pretty one only adds a line break and two spaces a
// level before every member and element (and the closing bracket of a non-empty list or record), and a space
// after every colon.
class RecordWriter {
 public:
  RecordWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // Writes the list, which stands at indentation `level`.
  template <class Record>
  void list(const std::vector<Record>& records, int level) {
    if (records.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i) out_ += ',';
      line(level + 1);
      record(records[i], level + 1);
    }
    line(level);
    out_ += ']';
  }

 private:
  void record(const Snippet& s, int level) {
    out_ += '{';
    key(level, "id", true);
    write_json_string(out_, s.id);
    key(level, "name");
    write_json_string(out_, s.name);
    key(level, "html");
    write_json_string(out_, s.html);
    key(level, "text");
    write_json_string(out_, s.text);
    line(level);
    out_ += '}';
  }

  void record(const Folder& f, int level) {
    out_ += '{';
    key(level, "id", true);
    write_json_string(out_, f.id);
    key(level, "name");
    write_json_string(out_, f.name);
    key(level, "snippets");
    list(f.snippets, level + 1);
    key(level, "subfolders");
    list(f.subfolders, level + 1);
    line(level);
    out_ += '}';
  }

  // Starts a member of the record standing at `level`.
  void key(int level, std::string_view name, bool first = false) {
    if (!first) out_ += ',';
    line(level + 1);
    out_ += '"';
    out_ += name;
    out_ += pretty_ ? "\": " : "\":";
  }

  void line(int level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
};

}  // namespace

void write_folders_compact(std::string& out, const std::vector<Folder>& folders) {
  RecordWriter(out, false).list(folders, 0);
}

void write_folders_pretty(std::string& out, const std::vector<Folder>& folders, int level) {
  RecordWriter(out, true).list(folders, level);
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
