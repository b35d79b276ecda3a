/*
 * Decodes an uncompressed bitmap held in memory into packed RGBA, top row first. The header yields
 * size, depth, palette place and channel masks; size, depth and the extent of the pixel data are
 * then checked before the raster is allocated. The row loop relies on those checks and reads its
 * source rows without further bounds tests, except through U16 and U32, which check each read
 * themselves.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"

// Uncompressed Windows bitmaps: 1, 4 and 8 bits with a palette, 16, 24 and 32
// bits, plain or with bit-field masks; core and info headers of any version.
// Run-length compressed files are refused.

namespace selvano::BitmapCodec {
namespace {

// Little-endian; a read that would pass the end gives 0 instead of failing, so a caller that needs
// the bytes must check the size itself.
std::uint32_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0;
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 4 <= b.size() ? U16(b, at) | U16(b, at + 2) << 16 : 0;
}

// Extracts a masked channel scaled to 0..255.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    // Mask 0x7C00 gives shift 10 and max 31, so a stored 16 becomes (16 * 255 + 15) / 31 = 132,
    // rounded to nearest.
    explicit Field(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    std::uint8_t operator()(std::uint32_t px) const {
        // A channel without a mask reads as full, which makes pixels opaque when the file has no
        // alpha mask.
        if (!max) return 255;
        return static_cast<std::uint8_t>((((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

[[noreturn]] void Bad(const char* why) { throw InvalidDataError(std::string("bmp: ") + why); }

}  // namespace

DecodedBitmap DecodeBmp(std::span<const std::uint8_t> b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') Bad("bad header");
    const std::uint32_t offBits = U32(b, 10);
    const std::uint32_t hdr = U32(b, 14);
    std::int64_t w = 0, h = 0;
    std::uint32_t bpp = 0, compression = 0, colorsUsed = 0;
    std::size_t paletteAt = 14 + hdr, entry = 4;
    std::uint32_t rm = 0, gm = 0, bm = 0, am = 0;
    if (hdr == 12) {
        w = U16(b, 18);
        h = static_cast<std::int16_t>(U16(b, 20));
        bpp = U16(b, 24);
        entry = 3;
    } else if (hdr >= 40 && 14 + static_cast<std::size_t>(hdr) <= b.size()) {
        w = static_cast<std::int32_t>(U32(b, 18));
        h = static_cast<std::int32_t>(U32(b, 22));
        bpp = U16(b, 28);
        compression = U32(b, 30);
        colorsUsed = U32(b, 46);
        if (compression == 3 || compression == 6) {
            // Masks follow a plain info header, or sit inside a longer one.
            const std::size_t at = 54;
            rm = U32(b, at), gm = U32(b, at + 4), bm = U32(b, at + 8);
            // Alpha's mask ends at byte 70, so only an info header of 56 bytes or more (14 + 56)
            // contains it; compression 6 puts it there after a 40-byte header too.
            if (compression == 6 || hdr >= 56) am = U32(b, at + 12);
            if (hdr == 40) paletteAt += compression == 6 ? 16 : 12;
        } else if (compression != 0) {
            Bad("compressed bitmaps are not supported");
        }
    } else {
        Bad("bad info header");
    }
    // A negative height marks rows stored top first. The 64-bit h lets even the lowest 32-bit
    // value be negated.
    const bool topDown = h < 0;
    if (topDown) h = -h;
    CheckSize(w, h);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Bad("unsupported depth");
    if (compression != 0 && bpp != 16 && bpp != 32) Bad("bit fields need 16 or 32 bits");
    if (compression == 0 && bpp == 16) rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    if (compression == 0 && bpp == 32) rm = 0xFF0000, gm = 0xFF00, bm = 0xFF;

    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 12 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    // The offset is tested first, as the subtraction would wrap if it lay past the end.
    if (offBits > b.size() || stride * static_cast<std::size_t>(h) > b.size() - offBits) Bad("pixel data cut short");

    std::uint32_t palette[256];
    // Indexes beyond the stored palette come out opaque black.
    std::fill(std::begin(palette), std::end(palette), 0xFF000000u);
    if (bpp <= 8) {
        // A count of 0 stands for the full palette of the depth, e.g. 16 colours at 4 bits.
        std::size_t n = colorsUsed ? colorsUsed : (1u << bpp);
        n = std::min<std::size_t>(n, 256);
        if (paletteAt + n * entry > offBits) Bad("palette cut short");
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = b.data() + paletteAt + i * entry;
            palette[i] = p[2] | p[1] << 8 | p[0] << 16 | 0xFFu << 24;
        }
    }

    DecodedBitmap out;
    out.Width = static_cast<int>(w);
    out.Height = static_cast<int>(h);
    out.Rgba = PixelVector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4);
    const Field fr(rm), fg(gm), fb(bm), fa(am);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* src = b.data() + offBits + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y);
        auto* dst = reinterpret_cast<std::uint32_t*>(out.Rgba.data()) + y * w;
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint32_t px;
            switch (bpp) {
                // The leftmost pixel sits in the highest bit, or at 4 bits in the high nibble.
                case 1: px = palette[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: px = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
                case 8: px = palette[src[x]]; break;
                case 24: px = src[3 * x + 2] | src[3 * x + 1] << 8 | src[3 * x] << 16 | 0xFFu << 24; break;
                default: {
                    const std::uint32_t v = bpp == 16 ? U16({src, stride}, 2 * x) : U32({src, stride}, 4 * x);
                    px = fr(v) | fg(v) << 8 | fb(v) << 16 | static_cast<std::uint32_t>(fa(v)) << 24;
                }
            }
            std::memcpy(dst + x, &px, 4);
        }
    }
    return out;
}

}  // namespace selvano::BitmapCodec
