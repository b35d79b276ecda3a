// libFuzzer entry for the job record reader (records come from other
// computers through the archive). Built with clang: cmake -DCMAKE_CXX_COMPILER=clang++.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/job_tarif.h"
#include "core/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        selvano::JobTarif t = selvano::JobTarif::Parse(
            std::string_view(reinterpret_cast<const char*>(data), size));
        // What was read must write and read back to the same record.
        if (!(selvano::JobTarif::Parse(t.ToJsonBytes()) == t)) __builtin_trap();
    } catch (const selvano::Error&) {
    }
    return 0;
}
