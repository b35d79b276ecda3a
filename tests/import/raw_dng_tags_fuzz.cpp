// libFuzzer target of the DNG tag reader: any bytes as a file image, then the
// gain map lookups on whatever table was accepted.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/import/dng_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tags = selvano::DngTags::ReadBuffer(std::span<const std::uint8_t>(data, size));
    if (tags && tags->GainMap) {
        const selvano::GainTableMap& m = *tags->GainMap;
        for (double p : {-1.0, 0.0, 0.3, 0.999, 1.0, 2.0}) {
            const float w = m.Weighted(static_cast<float>(p), 0.5f, 0.25f);
            volatile float g = m.Gain(p, 1 - p, w);
            (void)g;
        }
    }
    if (tags) (void)selvano::DngTags::ValidCurve(tags->ToneCurve);
    return 0;
}
