#pragma once

#include <cstdint>
#include <vector>

namespace selvano {

struct JpegDpi {
    // Makes a complete JPEG file declare `dpi` dots per inch on both axes
    // (the low 16 bits of it). A leading JFIF APP0 segment is changed in
    // place and the same buffer comes back; otherwise a new buffer with an
    // 18-byte JFIF APP0 right after FF D8. Throws InvalidDataError "JPEG
    // değil" for fewer than 4 bytes or no FF D8 at the start.
    static std::vector<std::uint8_t> SetDensity(std::vector<std::uint8_t> jpeg, std::int32_t dpi);
};

}  // namespace selvano
