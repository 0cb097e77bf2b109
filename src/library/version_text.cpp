/*
 * Turns a double into its shortest round-trip text: std::to_chars supplies the digits and the
 * exponent, and the position of the decimal point then decides between plain and exponent
 * notation.
 */
#include "library/version_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sh {

std::string version_text_of_double(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // The shortest round-trip digits, as "d.ddde±x".
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // Going through an int drops the padding of the exponent, so 1e-07 ends up as 1e-7.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point in plain notation

  // The limit of 16 applies to the padded number: 1e15 has point 16 and is written out, 1e16 has
  // point 17 and stays 1e+16.
  if (point >= length && point <= 16) {
    // A whole value: 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // 1234e-2 -> 12.34
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 1234e-6 -> 0.001234
    out += "0.";
    // 1e-05 has point -4 and becomes 0.00001; 1e-06 has point -5 and takes the exponent form.
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // 1234e30 -> 1.234e+33
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

}  // namespace sh
