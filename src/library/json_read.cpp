// The strict readers of the library answer, the cache file and the settings file.
//
// nlohmann's SAX parser does the lexing (strict RFC 8259, UTF-8 checked inside strings, no comments); the
// handler below turns its events straight into the records, without an intermediate document. A record may
// come as an object (fields by key, in any order) or as an array of its fields in declared order.
#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/json.h"
#include "library/version_text.h"

namespace sh {
namespace {

using json = nlohmann::json;

// Arrays and objects nest at most this deep, the document's outermost value being the first level.
constexpr int kMaxDepth = 127;

// What one field of a record takes.
enum class FieldKind : std::uint8_t {
  text,      // a string
  flag,      // true or false
  token,     // a string or null
  version,   // any JSON value, turned into its version text
  snippets,  // an array of Snippet records
  folders,   // an array of Folder records
};

enum class RecordKind : std::uint8_t { snippet, folder, response, cache, config };

struct Field {
  std::string_view key;  // its key in the object form
  FieldKind kind;
};

// A record's fields in declared order, the order of the array form.
struct RecordShape {
  std::uint8_t field_count;
  std::uint8_t required_in_array;  // fields an array must hold at least
  std::uint8_t required_mask;      // fields an object must hold
  Field fields[4];
};

constexpr RecordShape kShapes[] = {
    // snippet
    {4,
     2,
     0b0011,
     {{"id", FieldKind::text},
      {"name", FieldKind::text},
      {"html", FieldKind::text},
      {"text", FieldKind::text}}},
    // folder
    {4,
     2,
     0b0011,
     {{"id", FieldKind::text},
      {"name", FieldKind::text},
      {"snippets", FieldKind::snippets},
      {"subfolders", FieldKind::folders}}},
    // library answer
    {3,
     0,
     0b0000,
     {{"unchanged", FieldKind::flag}, {"version", FieldKind::version}, {"folders", FieldKind::folders}}},
    // cache
    {2, 2, 0b0011, {{"version", FieldKind::text}, {"folders", FieldKind::folders}}},
    // settings: a missing token key means none, while the array form needs the token's place filled
    {4,
     2,
     0b0001,
     {{"server", FieldKind::text},
      {"token", FieldKind::token},
      {"pinned", FieldKind::flag},
      {"autostart_initialized", FieldKind::flag}}},
};

const RecordShape& shape(RecordKind kind) {
  return kShapes[static_cast<int>(kind)];
}

// The index of the field `key` names, or -1 when it names none.
int match_field(RecordKind kind, std::string_view key) {
  const RecordShape& s = shape(kind);
  for (int i = 0; i < s.field_count; ++i)
    if (s.fields[i].key == key) return i;
  return -1;
}

// The place the next value goes to.
enum class SlotKind : std::uint8_t {
  record,         // a record of `record` kind, stored at `target`
  field,          // a field of kind `field`, stored at `target`
  ignored,        // the value of a key that names no field
  version_child,  // an element or member inside a version array or object
};

struct Slot {
  SlotKind kind;
  FieldKind field = FieldKind::text;
  RecordKind record = RecordKind::snippet;
  void* target = nullptr;
};

enum class FrameKind : std::uint8_t {
  record,
  snippet_list,
  folder_list,
  skip,
  version_array,
  version_object
};

struct Frame {
  FrameKind kind;
  RecordKind record = RecordKind::snippet;
  bool array_form = false;
  std::uint8_t next = 0;   // array form: index of the next field
  std::uint8_t seen = 0;   // object form: fields already given
  int pending = -1;        // object form: field named by the last key, -1 for none
  std::uint32_t skip = 0;  // skip frames: open levels of the skipped value
  void* target = nullptr;  // the record or list being filled
};

// A version array or object being turned into text: arrays keep their text so far, objects their members
// by key so that the text lists them in byte order, a repeated key keeping its last value.
struct VersionNode {
  std::string text;
  std::map<std::string, std::string> members;
  std::string key;
  bool empty = true;
};

void* field_address(RecordKind kind, void* record, int index) {
  switch (kind) {
    case RecordKind::snippet: {
      auto* s = static_cast<Snippet*>(record);
      void* fields[] = {&s->id, &s->name, &s->html, &s->text};
      return fields[index];
    }
    case RecordKind::folder: {
      auto* f = static_cast<Folder*>(record);
      void* fields[] = {&f->id, &f->name, &f->snippets, &f->subfolders};
      return fields[index];
    }
    case RecordKind::response: {
      auto* r = static_cast<LibraryResponse*>(record);
      void* fields[] = {&r->unchanged, &r->version, &r->folders};
      return fields[index];
    }
    case RecordKind::cache: {
      auto* c = static_cast<Cache*>(record);
      void* fields[] = {&c->version, &c->folders};
      return fields[index];
    }
    case RecordKind::config: {
      auto* c = static_cast<Config*>(record);
      void* fields[] = {&c->server, &c->token, &c->pinned, &c->autostart_initialized};
      return fields[index];
    }
  }
  return nullptr;
}

// The handler nlohmann's parser calls for every event; its signatures are checked by the parser.
class RecordReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  RecordReader(RecordKind root, void* target) : root_kind_(root), root_target_(target) {
    frames_.reserve(32);
  }

  bool null() {
    return scalar([] { return std::string("null"); },
                  [](FieldKind field, void* target) {
                    if (field == FieldKind::token) return true;  // null token: none
                    if (field != FieldKind::version) return false;
                    *static_cast<std::string*>(target) = "null";
                    return true;
                  });
  }

  bool boolean(bool value) {
    const char* text = value ? "true" : "false";
    return scalar([text] { return std::string(text); },
                  [value, text](FieldKind field, void* target) {
                    if (field == FieldKind::flag) {
                      *static_cast<bool*>(target) = value;
                      return true;
                    }
                    if (field != FieldKind::version) return false;
                    *static_cast<std::string*>(target) = text;
                    return true;
                  });
  }

  bool number_integer(number_integer_t value) { return number(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) { return number(std::to_string(value)); }
  bool number_float(number_float_t value, const string_t&) { return number(version_text_of_double(value)); }

  bool string(string_t& value) {
    return scalar(
        [&value] {
          std::string text;
          text.reserve(value.size() + 2);
          write_json_string(text, value);
          return text;
        },
        [&value](FieldKind field, void* target) {
          switch (field) {
            case FieldKind::text:
            case FieldKind::version:
              // A copy keeps the lexer's buffer, which is already large enough for the next string.
              static_cast<std::string*>(target)->assign(value);
              return true;
            case FieldKind::token:
              static_cast<std::optional<std::string>*>(target)->emplace(value);
              return true;
            default:
              return false;
          }
        });
  }

  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }

  bool key(string_t& value) {
    Frame& top = frames_.back();
    switch (top.kind) {
      case FrameKind::record: {
        int index = match_field(top.record, value);
        if (index >= 0) {
          auto bit = static_cast<std::uint8_t>(1u << index);
          if (top.seen & bit) return false;  // a field given twice
          top.seen |= bit;
        }
        top.pending = index;
        return true;
      }
      case FrameKind::skip:
        return true;
      case FrameKind::version_object:
        versions_.back().key.assign(value);
        return true;
      default:
        return false;
    }
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The parser quotes what it read last, which may be part of a token in the settings file: that part
    // never leaves here.
    syntax_error_ = e.what();
    if (auto quoted = syntax_error_.find("; last read"); quoted != std::string::npos)
      syntax_error_.resize(quoted);
    return false;
  }
  // The lexer's or parser's complaint when the text is no JSON at all; empty when a rule of the record
  // failed.
  const std::string& syntax_error() const { return syntax_error_; }

 private:
  // Finds where the value that starts now belongs.
  bool next_slot(Slot& slot) {
    if (frames_.empty()) {
      if (root_done_) return false;
      root_done_ = true;
      slot = Slot{SlotKind::record, FieldKind::text, root_kind_, root_target_};
      return true;
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      case FrameKind::record: {
        int index;
        if (top.array_form) {
          if (top.next >= shape(top.record).field_count) return false;  // an element beyond the last field
          index = top.next++;
        } else {
          index = top.pending;
          top.pending = -1;
          if (index < 0) {
            slot = Slot{SlotKind::ignored};
            return true;
          }
        }
        slot = Slot{SlotKind::field, shape(top.record).fields[index].kind, top.record,
                    field_address(top.record, top.target, index)};
        return true;
      }
      case FrameKind::snippet_list:
        slot = Slot{SlotKind::record, FieldKind::text, RecordKind::snippet,
                    &static_cast<std::vector<Snippet>*>(top.target)->emplace_back()};
        return true;
      case FrameKind::folder_list:
        slot = Slot{SlotKind::record, FieldKind::text, RecordKind::folder,
                    &static_cast<std::vector<Folder>*>(top.target)->emplace_back()};
        return true;
      case FrameKind::skip:
        slot = Slot{SlotKind::ignored};
        return true;
      case FrameKind::version_array:
      case FrameKind::version_object:
        slot = Slot{SlotKind::version_child};
        return true;
    }
    return false;
  }

  // Puts a value that opens nothing where it belongs: the value of a key that names no field is dropped, one
  // inside a version becomes part of its text (`version_text` makes that text, only when it is needed), and a
  // field gets it from `store`, which answers whether the field's kind takes it. Where a record belongs it is
  // refused.
  template <class VersionText, class Store>
  bool scalar(VersionText version_text, Store store) {
    Slot slot;
    if (!next_slot(slot)) return false;
    switch (slot.kind) {
      case SlotKind::ignored:
        return true;
      case SlotKind::version_child:
        return add_version_child(version_text());
      case SlotKind::field:
        return store(slot.field, slot.target);
      case SlotKind::record:
        return false;
    }
    return false;
  }

  bool number(std::string text) {
    return scalar([&text] { return std::move(text); },
                  [&text](FieldKind field, void* target) {
                    if (field != FieldKind::version) return false;
                    *static_cast<std::string*>(target) = std::move(text);
                    return true;
                  });
  }

  bool open(bool array) {
    if (++depth_ > kMaxDepth) return false;
    if (!frames_.empty() && frames_.back().kind == FrameKind::skip) {
      ++frames_.back().skip;
      return true;
    }
    Slot slot;
    if (!next_slot(slot)) return false;
    switch (slot.kind) {
      case SlotKind::record: {
        Frame frame{FrameKind::record, slot.record};
        frame.array_form = array;
        frame.target = slot.target;
        frames_.push_back(frame);
        return true;
      }
      case SlotKind::ignored: {
        Frame frame{FrameKind::skip};
        frame.skip = 1;
        frames_.push_back(frame);
        return true;
      }
      case SlotKind::version_child:
        return open_version(array);
      case SlotKind::field:
        switch (slot.field) {
          case FieldKind::snippets:
            if (!array) return false;
            frames_.push_back(
                Frame{FrameKind::snippet_list, RecordKind::snippet, false, 0, 0, -1, 0, slot.target});
            return true;
          case FieldKind::folders:
            if (!array) return false;
            frames_.push_back(
                Frame{FrameKind::folder_list, RecordKind::folder, false, 0, 0, -1, 0, slot.target});
            return true;
          case FieldKind::version:
            version_target_ = static_cast<std::string*>(slot.target);
            return open_version(array);
          default:
            return false;
        }
    }
    return false;
  }

  bool open_version(bool array) {
    frames_.push_back(Frame{array ? FrameKind::version_array : FrameKind::version_object});
    versions_.emplace_back();
    return true;
  }

  bool close() {
    --depth_;
    Frame& top = frames_.back();
    switch (top.kind) {
      case FrameKind::record: {
        const RecordShape& s = shape(top.record);
        if (top.array_form ? top.next < s.required_in_array : (top.seen & s.required_mask) != s.required_mask)
          return false;
        frames_.pop_back();
        return true;
      }
      case FrameKind::snippet_list:
      case FrameKind::folder_list:
        frames_.pop_back();
        return true;
      case FrameKind::skip:
        if (--top.skip == 0) frames_.pop_back();
        return true;
      case FrameKind::version_array:
      case FrameKind::version_object: {
        VersionNode& node = versions_.back();
        std::string text;
        if (top.kind == FrameKind::version_array) {
          text = node.empty ? "[" : std::move(node.text);
          text += ']';
        } else {
          text = "{";
          bool first = true;
          for (auto& [k, v] : node.members) {
            if (!first) text += ',';
            first = false;
            write_json_string(text, k);
            text += ':';
            text += v;
          }
          text += '}';
        }
        versions_.pop_back();
        frames_.pop_back();
        if (!versions_.empty()) return add_version_child(std::move(text));
        *version_target_ = std::move(text);
        return true;
      }
    }
    return false;
  }

  bool add_version_child(std::string text) {
    VersionNode& node = versions_.back();
    if (frames_.back().kind == FrameKind::version_array) {
      node.text += node.empty ? '[' : ',';
      node.text += text;
    } else {
      node.members.insert_or_assign(node.key, std::move(text));
    }
    node.empty = false;
    return true;
  }

  RecordKind root_kind_;
  void* root_target_;
  bool root_done_ = false;
  int depth_ = 0;
  std::vector<Frame> frames_;
  std::vector<VersionNode> versions_;
  std::string* version_target_ = nullptr;
  std::string syntax_error_;
};

template <class Record>
Result<Record> read_record(std::string_view input, RecordKind kind, std::string_view what) {
  auto refused = [what](std::string_view why) {
    return fail(std::string(what) + " refused: " + std::string(why), Code::invalid_data);
  };
  // A byte order mark is no white space: the document must start with its value or white space.
  if (input.size() >= 3 && input.substr(0, 3) == "\xEF\xBB\xBF")
    return refused("starts with a byte order mark");
  // The lexer takes a NUL byte for the end of the input and would accept whatever follows it; JSON has no
  // place for one anyway (inside strings it must be escaped).
  if (input.find('\0') != std::string_view::npos) return refused("holds a NUL byte");
  Record record{};
  RecordReader reader(kind, &record);
  try {
    if (!json::sax_parse(input.data(), input.data() + input.size(), &reader, json::input_format_t::json, true,
                         false)) {
      if (!reader.syntax_error().empty()) return refused(reader.syntax_error());
      return refused("a field is missing, given twice, of the wrong type, or nested too deep");
    }
  } catch (const json::exception&) {
    return refused("not readable as JSON");
  }
  return record;
}

}  // namespace

Result<LibraryResponse> read_library_response(std::string_view bytes) {
  // The lexer checks every string's UTF-8 and refuses any byte above 0x7F outside strings, so the bytes
  // need no separate check.
  return read_record<LibraryResponse>(bytes, RecordKind::response, "library answer");
}

Result<Cache> read_cache(std::string_view text) {
  return read_record<Cache>(text, RecordKind::cache, "library-cache.json");
}

Result<Config> read_config(std::string_view text) {
  return read_record<Config>(text, RecordKind::config, "config.json");
}

}  // namespace sh
