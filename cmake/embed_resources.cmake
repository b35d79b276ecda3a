# Script mode: writes OUT, a C++ source with FUNCTION returning the bytes of
# each resource of PAIRS ("name|file|name|file|...").
cmake_minimum_required(VERSION 3.25)
string(REGEX REPLACE "\\|$" "" pairs "${PAIRS}")
string(REPLACE "|" ";" pairs "${pairs}")
set(arrays "")
set(lookups "")
set(index 0)
list(LENGTH pairs count)
while(index LESS count)
  math(EXPR next "${index} + 1")
  list(GET pairs ${index} name)
  list(GET pairs ${next} file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  math(EXPR id "${index} / 2")
  string(APPEND arrays "const unsigned char kData${id}[] = {${bytes}0x00};\n")
  string(APPEND lookups
    "    if (name == \"${name}\") return std::string_view(reinterpret_cast<const char*>(kData${id}), ${size});\n")
  math(EXPR index "${index} + 2")
endwhile()
file(WRITE ${OUT}.tmp
"// Generated at build time; do not edit.
#include <optional>
#include <string_view>

namespace selvano {
namespace {
${arrays}}  // namespace

std::optional<std::string_view> ${FUNCTION}(std::string_view name) {
${lookups}    return std::nullopt;
}

}  // namespace selvano
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
