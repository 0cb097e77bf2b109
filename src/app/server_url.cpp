#include "app/server_url.h"

#include <cstdint>
#include <optional>

namespace sh {

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The code point starting at `pos`; nullopt for bytes that are no well-formed UTF-8 sequence (they are never
// white space, so trimming stops there).
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > s.size()) return std::nullopt;
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return Decoded{c, length};
}

// The start of the code point that ends at `end` (exclusive).
std::size_t start_of_last(std::string_view s, std::size_t end) {
  std::size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && (static_cast<std::uint8_t>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

std::string normalize_server(std::string_view server, std::string_view fallback) {
  std::size_t begin = 0;
  while (begin < server.size()) {
    auto d = decode_at(server, begin);
    if (!d || !is_white_space(d->code_point)) break;
    begin += d->length;
  }
  std::size_t end = server.size();
  while (end > begin) {
    std::size_t start = start_of_last(server, end);
    auto d = decode_at(server, start);
    if (!d || start + d->length != end || !is_white_space(d->code_point)) break;
    end = start;
  }
  std::string_view trimmed = server.substr(begin, end - begin);
  if (trimmed.empty()) return std::string(fallback);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

}  // namespace sh
