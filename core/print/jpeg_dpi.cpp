/*
 * Writes a print density into a JPEG's header bytes and leaves the compressed image as it is.
 * LeadingJfif decides whether SetDensity can edit an existing segment or has to insert one.
 */
#include "core/print/jpeg_dpi.h"

#include <algorithm>

#include "core/base/errors.h"

namespace selvano {

namespace {

bool LeadingJfif(const std::vector<std::uint8_t>& b) {
    static constexpr std::uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0};
    if (b.size() < 19 || b[2] != 0xFF || b[3] != 0xE0) return false;
    if (!std::equal(std::begin(kJfif), std::end(kJfif), b.begin() + 6)) return false;
    // The density bytes must lie inside the segment, or editing them would
    // overwrite whatever follows a truncated one.
    return ((b[4] << 8) | b[5]) >= 16;
}

}  // namespace

std::vector<std::uint8_t> JpegDpi::SetDensity(std::vector<std::uint8_t> jpeg, std::int32_t dpi) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw InvalidDataError("JPEG değil");
    // The density is stored high byte first: 300 gives 1 and 44.
    const auto hi = static_cast<std::uint8_t>((dpi >> 8) & 0xFF);
    const auto lo = static_cast<std::uint8_t>(dpi & 0xFF);
    if (LeadingJfif(jpeg)) {
        // Unit 1 means dots per inch; without it the numbers could be read as per centimetre or as
        // a bare aspect ratio.
        jpeg[13] = 1;
        jpeg[14] = hi;
        jpeg[15] = lo;
        jpeg[16] = hi;
        jpeg[17] = lo;
        return jpeg;
    }
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + 18);
    const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                 0x01, 0x01, 0x01, hi,   lo,   hi,   lo,  0x00, 0x00};
    out.insert(out.end(), std::begin(head), std::end(head));
    // Skips the old FF D8, since head brings its own.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace selvano
