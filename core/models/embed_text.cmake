# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DNAME=<function> -P embed_text.cmake
# Writes a source file defining std::string_view selvano::NAME() with the bytes
# of INPUT, so a built-in data file is part of the binary.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR count "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "#include <string_view>\n"
  "namespace selvano {\n"
  "namespace {\n"
  "constexpr char kBytes[] = {${bytes} '\\0'};\n"
  "}  // namespace\n"
  "std::string_view ${NAME}() { return {kBytes, ${count}}; }\n"
  "}  // namespace selvano\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
