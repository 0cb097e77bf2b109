/*
 * Turns raw text into a normalised http or https URL, with the host and credentials held apart
 * from it. parse_request_url drives the rest: it cleans the text, then cuts it left to right into
 * scheme, authority, path and query. The host goes through parse_host, which picks between IPv6,
 * IPv4 and a plain name, and the path goes through normalise_path. The percent-encode predicates
 * are passed to append_encoded, one for each URL part. The helpers share no state, and a bad
 * scheme, host or port ends the parse with an error result.
 */
#include "library/request_url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sh {
namespace {

bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
// Gives -1 for a non-digit. Callers test for that, or compare the digit with their own radix, so
// this one function also serves decimal and octal.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The percent-encode sets of the URL standard, for the parts an http(s) URL has.
bool in_c0_control_set(unsigned char c) {
  // Everything above 0x7E counts, so a multi-byte UTF-8 character is escaped byte by byte. "%" is
  // in none of these sets, so escapes already in the input are not encoded twice.
  return c < 0x20 || c > 0x7E;
}
bool in_special_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

// The loop reads unsigned bytes because a negative char would index kHex out of range. Byte 0xC3
// becomes "%C3".
template <class InSet>
void append_encoded(std::string& out, std::string_view text, InSet in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// A "%" without two hex digits after it is copied as it stands, so decoding never fails: "%41%4"
// gives "A%4".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// --- IPv4 -------------------------------------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is an error, which rejects "1..2". A bare "0x" is different: its prefix is
  // removed, no digits remain, and it counts as zero.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (unsigned char c : part) {
    int digit = hex_value(c);
    // The radix test makes "08" fail, since the leading zero selects octal.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything beyond 32 bits fails later; stop growing well before the type would overflow.
    if (value <= 0xFFFFFFFFFFull) value = value * radix + digit;
  }
  return value;
}

// The result always has at least one part, so callers may use back() without checking. The parts
// are views into host and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// still counts.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts and writes them back as four decimal ones, so equal addresses end up
// with the same text.
Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last part fills all the bytes the earlier ones leave over. "127.1" has two parts, so the
  // limit is 1 << 24, and the sum is 1 + (127 << 24), written as 127.0.0.1.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  // Must start zeroed: pieces that "::" stands for are never written, and the swaps further down
  // rely on them being zero.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  // Returns -1 past the end. The unsigned cast keeps a 0xFF byte from looking like that end mark.
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const auto invalid = fail("invalid IPv6 address");

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // compress remembers the piece index just after the "::", and -1 means none was seen. A second
    // "::" is refused because the split between the two would be ambiguous.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress != -1) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Four hex digits at most, so value fits in 16 bits. A fifth digit is neither ":" nor the end
    // and is refused below.
    while (length < 4 && at(p) != -1 && hex_value(at(p)) >= 0) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hex were really the first decimal number of an embedded IPv4
      // address, so step back and read them again.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (at(p) == -1 || !is_digit(at(p))) return invalid;
        while (at(p) != -1 && is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A second digit after a zero is refused, so no number here may have a leading zero.
            return invalid;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two decimal numbers share one piece: 192.168 gives 192 * 0x100 + 168 = 0xc0a8. The index
        // therefore moves on only after the second and fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error. In "1::" the second colon is still ahead at this
      // point, so that form passes.
      if (at(p) == -1) return invalid;
    } else if (at(p) != -1) {
      return invalid;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last one first. For "1::2:3", compress is 2
    // and piece is 4, so two swaps put 3 in slot 7 and 2 in slot 6, leaving zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }

  // Serialise with the first longest run of two or more zero pieces compressed.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written its own colon, so only a run at the start needs
      // both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%x", address[i]);
    out += buffer;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- host
// ---------------------------------------------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char c) {
  return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

// The returned IPv6 form keeps its brackets, so it can be put straight into a URL.
Result<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes before the checks, so an escaped delimiter is caught too: "%2F" turns into "/"
  // and is refused. "%41" decodes to "A" and is then folded to "a".
  std::string domain = percent_decode(input);
  // ASCII letters are folded to lower case; other characters are left for the transfer library's own
  // internationalised-name handling.
  for (char& c : domain) c = lower(c);
  if (domain.empty()) return fail("empty host");
  for (unsigned char c : domain) {
    if (is_forbidden_domain_byte(c)) return fail("invalid host");
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// --- path
// ---------------------------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}
// The escaped spellings count as dots as well, so "%2E." climbs a level just like "..".
bool is_double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Splits on both kinds of slash and writes only "/". An empty path yields one empty segment and so
// becomes "/".
std::string normalise_path(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("/\\", start);
    bool last = end == std::string_view::npos;
    std::string_view raw = path.substr(start, last ? std::string_view::npos : end - start);
    if (is_double_dot(raw)) {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind to keep the trailing slash: "/a/b/.."
      // becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string segment;
      append_encoded(segment, raw, in_path_set);
      segments.push_back(std::move(segment));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

Result<RequestUrl> parse_request_url(std::string_view raw) {
  // Leading and trailing controls and spaces go, and so does every tab and line break inside.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // The string views taken below point into this string, so it must stay unchanged until the
  // result is built.
  std::string in;
  in.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }

  RequestUrl url;
  size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return fail("relative URL without a base");
  while (i < in.size() &&
         (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
    ++i;
  if (i == in.size() || in[i] != ':') return fail("relative URL without a base");
  for (size_t k = 0; k < i; ++k) url.scheme += lower(in[k]);
  if (url.scheme != "http" && url.scheme != "https") return fail("URL scheme is not http or https");
  ++i;

  // Any number of slashes or backslashes lead to the authority.
  while (i < in.size() && (in[i] == '/' || in[i] == '\\')) ++i;
  size_t authority_end = in.find_first_of("/\\?#", i);
  if (authority_end == std::string::npos) authority_end = in.size();
  std::string_view authority = std::string_view(in).substr(i, authority_end - i);

  std::string_view host_and_port = authority;
  // The last "@" ends the credentials, so in "a@b@host" the user is "a@b". The first ":" within
  // them starts the password, which may hold further colons.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    host_and_port = authority.substr(at + 1);
    size_t colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    std::string_view pass = colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    // Encoded first, as a browser stores them, then decoded for the Basic credentials.
    std::string user_encoded, pass_encoded;
    append_encoded(user_encoded, user, in_userinfo_set);
    append_encoded(pass_encoded, pass, in_userinfo_set);
    if (!user_encoded.empty() || !pass_encoded.empty()) {
      url.username = percent_decode(user_encoded);
      url.password = percent_decode(pass_encoded);
    }
  }
  if (host_and_port.empty()) return fail("missing host");

  // The port starts at the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t k = 0; k < host_and_port.size(); ++k) {
    char c = host_and_port[k];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  std::string_view host_text = host_and_port.substr(0, colon);
  if (host_text.empty()) return fail("missing host");
  auto host = parse_host(host_text);
  if (!host) return host.error();
  url.host = host.value();

  std::string port;
  if (colon != std::string_view::npos) {
    // Nothing after the colon is accepted and means no explicit port.
    std::string_view digits = host_and_port.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return fail("invalid port");
    if (!digits.empty()) {
      std::uint64_t value = 0;
      for (char c : digits) {
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value from overflowing however many digits follow.
        if (value > 65535) return fail("invalid port");
      }
      bool is_default = (url.scheme == "http" && value == 80) || (url.scheme == "https" && value == 443);
      if (!is_default) port = std::to_string(value);
    }
  }

  size_t query_start = in.find('?', authority_end);
  size_t fragment_start = in.find('#', authority_end);
  // A "?" after the "#" belongs to the fragment and starts no query.
  if (query_start != std::string::npos && fragment_start != std::string::npos && query_start > fragment_start)
    query_start = std::string::npos;
  // npos is the largest value, so min picks whichever mark exists.
  size_t path_end = std::min(query_start, fragment_start);
  if (path_end == std::string::npos) path_end = in.size();

  // Built from the normalised parts only. Credentials stay in their own fields, a default port is
  // left out, and the fragment is dropped.
  url.url = url.scheme + "://" + url.host;
  if (!port.empty()) url.url += ":" + port;
  url.url += normalise_path(std::string_view(in).substr(authority_end, path_end - authority_end));
  if (query_start != std::string::npos) {
    size_t query_end = fragment_start == std::string::npos ? in.size() : fragment_start;
    url.url += '?';
    append_encoded(url.url, std::string_view(in).substr(query_start + 1, query_end - query_start - 1),
                   in_special_query_set);
  }
  return url;
}

}  // namespace sh
