/*
 * Picks the decoder for an image held in memory by its signature bytes, and supplies the limits on
 * frame size and on pixels per file byte. Decode runs Sniff and passes the whole span to one
 * decoder; data of no known kind ends in InvalidDataError.
 */
#include "core/import/bitmap_codec.h"

#include <cstring>

#include "core/base/errors.h"

namespace selvano::BitmapCodec {

void CheckSize(std::int64_t width, std::int64_t height) {
    // Dividing the limit avoids an overflowing product: at height 3 the widest frame is
    // 133,333,333 pixels. The zero tests come first, so the division is never by zero.
    if (width <= 0 || height <= 0 || width > kMaxPixels / height) throw InvalidDataError("image size out of range");
}

bool Sparse(std::size_t bytes, std::int64_t width, std::int64_t height, std::int64_t pixelsPerByte) {
    const std::int64_t pixels = width * height;
    // At 256 pixels a byte, a frame of 24,000,000 pixels needs at least 93,750 bytes.
    return pixels > kSparseFrom && static_cast<std::int64_t>(bytes) < pixels / pixelsPerByte;
}

void CheckPlausible(std::size_t bytes, std::int64_t width, std::int64_t height, std::int64_t pixelsPerByte) {
    if (Sparse(bytes, width, height, pixelsPerByte)) throw InvalidDataError("too few bytes for the frame size");
}

Kind Sniff(std::span<const std::uint8_t> b) {
    auto starts = [&](std::initializer_list<std::uint8_t> sig, std::size_t at = 0) {
        return b.size() >= at + sig.size() && std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (starts({0xFF, 0xD8, 0xFF})) return Kind::Jpeg;
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Kind::Png;
    // The four bytes between the two marks hold a length and are not compared.
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return Kind::Webp;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return Kind::Tiff;
    if (starts({'B', 'M'}) && b.size() >= 26) return Kind::Bmp;
    return Kind::Unknown;
}

DecodedBitmap Decode(std::span<const std::uint8_t> bytes) {
    switch (Sniff(bytes)) {
        case Kind::Jpeg: return DecodeJpeg(bytes, false, nullptr, true);
        case Kind::Png: return DecodePng(bytes);
        case Kind::Webp: return DecodeWebp(bytes);
        case Kind::Tiff: return DecodeTiff(bytes);
        case Kind::Bmp: return DecodeBmp(bytes);
        case Kind::Unknown: break;
    }
    throw InvalidDataError("unknown image format");
}

}  // namespace selvano::BitmapCodec
