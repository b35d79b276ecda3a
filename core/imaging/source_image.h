#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/imaging/bitmap.h"
#include "core/imaging/pixel_buffer.h"
#include "core/imaging/rgb.h"

namespace selvano {

// Decoded source pixels exactly as a decoder delivered them: 8-bit RGBA
// (straight alpha) or 16-bit sRGB-encoded RGB with full scale 65535.
//
// A cheap handle: copies share one immutable pixel buffer, so one decoded frame
// can be handed to several threads at once. Operations that change pixels
// return a new image.
class SourceImage {
public:
    // An empty 8-bit image.
    SourceImage();
    // 8-bit layout, 4 bytes per pixel. Throws ArgumentError "buffer too small"
    // when rgba8 holds fewer than width * height * 4 bytes; extra bytes are
    // kept and ignored.
    SourceImage(int width, int height, PixelVector<std::uint8_t> rgba8);
    // 16-bit layout, 3 values per pixel; same rule with width * height * 3.
    SourceImage(int width, int height, PixelVector<std::uint16_t> rgb16);
    // 8-bit layout over `bytes` bytes owned elsewhere and shared (a decoder's
    // buffer that skipped the zero fill of a PixelVector); same rule.
    SourceImage(int width, int height, std::shared_ptr<const std::uint8_t> rgba8, std::size_t bytes);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitDepth() const { return bitDepth_; }
    int Channels() const { return bitDepth_ == 16 ? 3 : 4; }
    double Megapixels() const { return static_cast<double>(width_) * height_ / 1'000'000.0; }

    // The 8-bit buffer; empty in the 16-bit layout.
    std::span<const std::uint8_t> Rgba8() const;
    // The 16-bit buffer; empty in the 8-bit layout.
    std::span<const std::uint16_t> Rgb16() const;

    // True when both handles share the same pixel buffer.
    bool SharesPixelsWith(const SourceImage& other) const;

    // An 8-bit image of the bitmap; a premultiplied or BGRA bitmap is
    // converted first. Padding between rows is dropped.
    static SourceImage FromBitmap(const Bitmap& bitmap);
    // A tightly packed, unpremultiplied RGBA copy of any bitmap.
    static Bitmap ToUnpremulRgba(const Bitmap& bitmap);

    // An area-averaged float copy fitted into maxEdge (never enlarged).
    Rgb Downscale(int maxEdge) const;
    // The truncated means of f x f blocks (f >= 1; the rows and columns left
    // over are dropped) as an opaque 8-bit RGBA bitmap; a 16-bit source
    // counts its high bytes.
    Bitmap BlockMeans(int f) const;
    // Area means onto an outW x outH opaque 8-bit RGBA bitmap: output pixel
    // (x, y) is the coverage-weighted mean of the source rectangle
    // [x, x + 1) * spanW / outW by [y, y + 1) * spanH / outH (spans in
    // source pixels, at most the source's size), truncated like BlockMeans;
    // a 16-bit source counts its high bytes. With whole-number steps of up to 31 it
    // gives BlockMeans' pixels. Throws ArgumentError for an empty source or spans
    // outside (0, size].
    Bitmap AreaMeans(int outW, int outH, double spanW, double spanH) const;
    // Bilinear sample at (x, y), pixel centres at +0.5; outside points take the
    // nearest edge colour. Throws ArgumentError on an empty image.
    std::array<float, 3> Sample(float x, float y) const;
    // k quarter turns clockwise (negative: counter-clockwise). k = 0 (mod 4)
    // returns a handle to the same pixels.
    SourceImage RotateQuarter(int k) const;
    // Integer reduction by n > 1: each n x n block averaged with truncation;
    // an 8-bit result is opaque.
    SourceImage BoxReduce(int n) const;
    // BoxReduce(n) with only the reduced cells [x0, x1) x [y0, y1) computed
    // (clamped to the reduced size); every other cell is black.
    SourceImage BoxReduceWindow(int n, int x0, int y0, int x1, int y1) const;

private:
    int width_ = 0;
    int height_ = 0;
    int bitDepth_ = 8;
    // Points into its owner: a PixelVector or a block of pixel memory.
    std::shared_ptr<const std::uint8_t> rgba8_;
    std::size_t rgba8Size_ = 0;
    std::shared_ptr<const PixelVector<std::uint16_t>> rgb16_;
};

}  // namespace selvano
