// libFuzzer entry for the core JSON reader: any input either reads or fails
// with JsonFormatError; what reads writes back to a fixed point.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/print/layout_dump.h"
#include "core/specs/spec_file.h"

namespace {

template <class T>
void Check(std::string_view text) {
    using namespace selvano;
    std::optional<T> value;
    try {
        value = CoreJson::Read<T>(text);
    } catch (const JsonFormatError&) {
        return;
    }
    if (!value) return;
    std::string once = CoreJson::Write(*value);
    std::string twice = CoreJson::Write(*CoreJson::Read<T>(once));
    if (once != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        selvano::JsonValue::Parse(text);
    } catch (const selvano::JsonFormatError&) {
    }
    Check<selvano::SpecFile>(text);
    Check<selvano::LayoutDump>(text);
    return 0;
}
