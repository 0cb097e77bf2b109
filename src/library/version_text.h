// How the library version's numbers are turned into text.
#pragma once

#include <string>

namespace sh {

// The shortest decimal text that reads back as `value`: plain digits (a whole value with ".0") while that
// needs at most 16 digits before the point and at most four zeros right after it, else exponent notation
// such as "1.5e+300" or "1e-7". `value` is finite.
std::string version_text_of_double(double value);

}  // namespace sh
