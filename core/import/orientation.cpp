#include "core/import/orientation.h"

#include <algorithm>
#include <cstring>

#include "core/imaging/par.h"
#include "core/import/exif_block.h"

namespace selvano::Orientation {

bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

namespace {

// 2, 3, 4: rows stay rows, possibly reversed and in reverse order.
void FlipRows(const std::uint32_t* s, std::uint32_t* d, int w, int h, int orientation, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const int sy = orientation == 2 ? y : h - 1 - y;
        const std::uint32_t* src = s + static_cast<std::ptrdiff_t>(sy) * w;
        std::uint32_t* dst = d + static_cast<std::ptrdiff_t>(y) * w;
        if (orientation == 4)
            std::copy(src, src + w, dst);
        else
            std::reverse_copy(src, src + w, dst);
    }
}

// 5..8: output (x, y) takes source (sx(y), sy(x)); sx runs forward for 5 and 6,
// backward for 7 and 8; sy forward for 5 and 8, backward for 6 and 7.
template <bool SxBack, bool SyBack>
void Turn(const std::uint32_t* s, std::uint32_t* d, int w, int h, int y0, int y1) {
    const int ow = h;  // upright width
    auto sx = [&](int y) { return SxBack ? w - 1 - y : y; };
    auto sy = [&](int x) { return SyBack ? h - 1 - x : x; };
    auto src = [&](int x, int y) { return s[static_cast<std::ptrdiff_t>(sy(x)) * w + sx(y)]; };
    constexpr int B = 8;
    // Tiles of 64 output columns: the 64 source rows they read are walked
    // forward through the whole band while they stay in cache.
    constexpr int kTileW = 64;
    const int yFull = y0 + (y1 - y0) / B * B;
    const int xFull = ow / B * B;
    for (int tx = 0; tx < xFull; tx += kTileW) {
        const int tx1 = std::min(xFull, tx + kTileW);
        for (int y = y0; y < yFull; y += B) {
            std::uint32_t* out = d + static_cast<std::ptrdiff_t>(y) * ow;
            const int sxLow = SxBack ? sx(y + B - 1) : sx(y);  // lowest source column of these rows
            for (int x = tx; x < tx1; x += B) {
                std::uint32_t blk[B][B];
                for (int k = 0; k < B; ++k)
                    std::memcpy(blk[k], s + static_cast<std::ptrdiff_t>(sy(x + k)) * w + sxLow, sizeof blk[k]);
                for (int j = 0; j < B; ++j) {
                    std::uint32_t* row = out + static_cast<std::ptrdiff_t>(j) * ow + x;
                    for (int k = 0; k < B; ++k) row[k] = blk[k][SxBack ? B - 1 - j : j];
                }
            }
        }
    }
    // Right and bottom remainders pixel by pixel.
    for (int y = y0; y < y1; ++y) {
        const int xStart = y < yFull ? xFull : 0;
        for (int x = xStart; x < ow; ++x) d[static_cast<std::ptrdiff_t>(y) * ow + x] = src(x, y);
    }
}

}  // namespace

PixelVector<std::uint8_t> Apply(PixelVector<std::uint8_t> src, int w, int h, int orientation) {
    if (orientation < 2 || orientation > 8) return src;
    PixelVector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    const auto* s = reinterpret_cast<const std::uint32_t*>(src.data());
    auto* d = reinterpret_cast<std::uint32_t*>(out.data());
    const int oh = SwapsAxes(orientation) ? w : h;
    // Bands of whole 8-row blocks, so only the last band has a remainder.
    const int blocks = (oh + 7) / 8;
    Par::Rows(blocks, [&](int b0, int b1) {
        const int y0 = b0 * 8, y1 = std::min(oh, b1 * 8);
        switch (orientation) {
            case 5: Turn<false, false>(s, d, w, h, y0, y1); break;
            case 6: Turn<false, true>(s, d, w, h, y0, y1); break;
            case 7: Turn<true, true>(s, d, w, h, y0, y1); break;
            case 8: Turn<true, false>(s, d, w, h, y0, y1); break;
            default: FlipRows(s, d, w, h, orientation, y0, y1); break;
        }
    });
    return out;
}

int FromTiff(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return 1;
    const exif::TiffView v(exif::SpanBytes{tiff});
    const auto ifd0 = v.Directory(v.U32(4));
    const auto it = ifd0.find(274);
    if (it == ifd0.end()) return 1;
    const int o = v.U16(it->second.ValueAt);
    return o >= 1 && o <= 8 ? o : 1;
}

int FromJpeg(std::span<const std::uint8_t> jpeg) { return FromTiff(exif::FindJpegExif(jpeg)); }

}  // namespace selvano::Orientation
