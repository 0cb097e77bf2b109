/*
 * Checks, trims and repairs UTF-8 with two readers of different strictness. The validator alone
 * decides what is well-formed. The decoder checks only the lead byte's pattern and the
 * continuation bytes, and moves a position forward by at least one byte, so the loops over it end.
 * Trimming relies on the decoder, while the repair has the validator judge each sequence the
 * decoder steps over.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace sh {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Plain ASCII eight bytes at a time.
    if (end - p >= 8) {
      // Copied because `p` may stand at any alignment.
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      // The mask picks each byte's top bit, so zero means eight ASCII bytes, whatever the byte
      // order.
      if ((chunk & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    // C0 and C1 are left out because they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Keeps the reads below inside the text: E2 82 at the end leaves 2 bytes with `extra` 2, and
    // is refused.
    if (end - p <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += extra + 1;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Decodes the sequence at `pos` and advances past it. A malformed sequence yields U+FFFD for its first byte
// alone.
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
  // Keeps the lead byte's payload bits; each continuation byte adds six. E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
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

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // `begin` at the size means nothing but white space so far. `end` follows every other character,
  // so inner spaces stay: " a b " gives 1 and 4.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (!is_white_space(next_code_point(text, pos))) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t start = pos;
    next_code_point(bytes, pos);
    std::string_view sequence = bytes.substr(start, pos - start);
    // The decoder steps over C0 80 as one sequence, but the validator refuses it, so each of the
    // two bytes becomes its own U+FFFD.
    if (is_valid_utf8(sequence)) {
      out += sequence;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for the first byte; the rest is read again
      pos = start + 1;
    }
  }
  return out;
}

}  // namespace sh
