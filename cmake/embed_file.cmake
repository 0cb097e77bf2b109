# Writes a C++ source that returns the bytes of INPUT from the function sh::${FUNCTION}().
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Twelve bytes a line (CMake regular expressions know no counted repetition).
set(twelve "")
foreach(i RANGE 1 12)
  string(APPEND twelve "[^,]+,")
endforeach()
string(REGEX REPLACE "(${twelve})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace sh {

namespace {
constexpr char kBytes[${size}] = {
    ${bytes}};
}  // namespace

std::string_view ${FUNCTION}() {
  return std::string_view(kBytes, sizeof kBytes);
}

}  // namespace sh
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
