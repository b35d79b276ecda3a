#include "core/import/orientation.h"

#include <algorithm>
#include <cstring>

#include "core/import/exif_block.h"

namespace selvano::Orientation {

bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

PixelVector<std::uint8_t> Apply(PixelVector<std::uint8_t> src, int w, int h, int orientation) {
    if (orientation < 2 || orientation > 8) return src;
    const bool swap = SwapsAxes(orientation);
    const int ow = swap ? h : w;
    const int oh = swap ? w : h;
    PixelVector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    const auto* s = reinterpret_cast<const std::uint32_t*>(src.data());
    auto* d = reinterpret_cast<std::uint32_t*>(out.data());

    // Source pixel of output (x, y): sx = ax + bx*x + cx*y, sy = ay + by*x + cy*y.
    int ax = 0, bx = 1, cx = 0, ay = 0, by = 0, cy = 1;
    switch (orientation) {
        case 2: ax = w - 1; bx = -1; break;
        case 3: ax = w - 1; bx = -1; ay = h - 1; cy = -1; break;
        case 4: ay = h - 1; cy = -1; break;
        case 5: bx = 0; cx = 1; by = 1; cy = 0; break;
        case 6: bx = 0; cx = 1; ay = h - 1; by = -1; cy = 0; break;
        case 7: ax = w - 1; bx = 0; cx = -1; ay = h - 1; by = -1; cy = 0; break;
        case 8: ax = w - 1; bx = 0; cx = -1; by = 1; cy = 0; break;
    }
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(bx) + static_cast<std::ptrdiff_t>(by) * w;
    // Tiles keep both the read and the write side in cache for the turns.
    constexpr int kTile = 64;
    for (int ty = 0; ty < oh; ty += kTile) {
        const int y1 = std::min(oh, ty + kTile);
        for (int tx = 0; tx < ow; tx += kTile) {
            const int x1 = std::min(ow, tx + kTile);
            for (int y = ty; y < y1; ++y) {
                std::uint32_t* row = d + static_cast<std::ptrdiff_t>(y) * ow;
                const std::ptrdiff_t sx0 = ax + static_cast<std::ptrdiff_t>(bx) * tx + static_cast<std::ptrdiff_t>(cx) * y;
                const std::ptrdiff_t sy0 = ay + static_cast<std::ptrdiff_t>(by) * tx + static_cast<std::ptrdiff_t>(cy) * y;
                const std::uint32_t* p = s + sy0 * w + sx0;
                for (int x = tx; x < x1; ++x, p += step) row[x] = *p;
            }
        }
    }
    return out;
}

int FromTiff(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    const exif::TiffView v(tiff);
    const auto ifd0 = v.Directory(v.U32(4));
    const auto it = ifd0.find(274);
    if (it == ifd0.end()) return 1;
    const int o = v.U16(it->second.ValueAt);
    return o >= 1 && o <= 8 ? o : 1;
}

int FromJpeg(std::span<const std::uint8_t> jpeg) { return FromTiff(exif::FindJpegExif(jpeg)); }

}  // namespace selvano::Orientation
