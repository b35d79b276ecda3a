#pragma once

// A bare TurboJPEG decode to RGBA: the floor that the import and analysis
// benchmarks compare against, and a quick way to load their photos.

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "core/imaging/source_image.h"

namespace selvano::bench {

// Empty when the bytes are no decodable JPEG.
inline SourceImage DecodeJpegRgba(const std::vector<unsigned char>& bytes) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    PixelVector<std::uint8_t> px;
    if (!bytes.empty() && tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space) == 0) {
        px.resize(static_cast<std::size_t>(w) * h * 4);
        if (tjDecompress2(tj, bytes.data(), bytes.size(), px.data(), w, 0, h, TJPF_RGBA, 0) != 0) px.clear();
    }
    tjDestroy(tj);
    if (px.empty()) return SourceImage();
    return SourceImage(w, h, std::move(px));
}

}  // namespace selvano::bench
