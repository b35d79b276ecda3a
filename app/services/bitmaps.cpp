/*
 * Makes small 8-bit pictures from decoded sources, float master planes and finished bitmaps.
 * Reduction averages blocks of whole pixels instead of resampling to an exact size, so a result
 * may be smaller than the limit. The ScaledBitmap results carry the ratio of output to input
 * pixels, which lets callers convert positions between the two. FitFactor sets the block size for
 * these, while Thumb works out its own.
 */
#include "app/services/bitmaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano {

// Finds the smallest block size whose truncated quotient fits the limit. For 1000 and 240 it is
// 1000 / 241 + 1 = 5, giving 200 pixels, where 4 would give 250. At 963 it is 4, giving exactly
// 240.
int Bitmaps::FitFactor(int largerSide, int maxSide) {
    if (maxSide < 1) throw ArgumentError("largest side must be positive");
    return largerSide / (maxSide + 1) + 1;
}

ScaledBitmap Bitmaps::FromSource(const SourceImage& source, int maxSide) {
    const int f = FitFactor(std::max(source.Width(), source.Height()), maxSide);
    return {source.BlockMeans(f), 1.0 / f};
}

// source is a reduced decode and scale its ratio to the full frame. The block grid is laid out on
// the full frame, so the output size does not depend on how far the decoder reduced it.
ScaledBitmap Bitmaps::FromReduced(const SourceImage& source, double scale, int fullWidth, int fullHeight,
                                   int maxSide) {
    if (scale >= 1) return FromSource(source, maxSide);
    const int f = FitFactor(std::max(fullWidth, fullHeight), maxSide);
    const int w = fullWidth / f, h = fullHeight / f;
    // The blocks cover the frame up to w * f; a decoder rounds its reduced
    // size up, so the span always lies inside the source.
    const double spanW = std::min<double>(source.Width(), w * f * scale);
    const double spanH = std::min<double>(source.Height(), h * f * scale);
    // The ratio refers to the reduced source. A 6000x4000 frame decoded at 0.25 with limit 1000
    // has f = 6 and w = 1000, covers 1500 source pixels, and gets 1 / (6 * 0.25) = 0.667.
    return {source.AreaMeans(std::max(1, w), std::max(1, h), spanW, spanH), 1.0 / (f * scale)};
}

ScaledBitmap Bitmaps::FromMaster(const Rgb& color, std::span<const float> alpha, int maxSide,
                                 std::array<float, 3> background) {
    const std::size_t n = static_cast<std::size_t>(color.Width) * color.Height;
    // The loops below index all four arrays without bounds checks, so their sizes must agree
    // first.
    if (alpha.size() != n || color.R.size() != n || color.G.size() != n || color.B.size() != n)
        throw ArgumentError("master planes and alpha differ in size");
    const int f = FitFactor(std::max(color.Width, color.Height), maxSide);
    const int w = color.Width / f, h = color.Height / f;
    Bitmap out(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    const float* planes[3] = {color.R.data(), color.G.data(), color.B.data()};
    const double area = static_cast<double>(f) * f;
    // Each band writes only its own output rows and reads shared input, so the bands need no
    // locking.
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint8_t* dst = out.Row(y);
            for (int x = 0; x < w; ++x) {
                double sum[3] = {0, 0, 0};
                for (int by = 0; by < f; ++by) {
                    std::size_t row = static_cast<std::size_t>(y * f + by) * color.Width;
                    for (int bx = 0; bx < f; ++bx) {
                        std::size_t p = row + static_cast<std::size_t>(x * f + bx);
                        const float a = alpha[p];
                        // Each pixel is blended before averaging, so transparent pixels contribute
                        // the background and not their hidden colour. The background uses the
                        // planes' 0 to 1 scale.
                        for (int c = 0; c < 3; ++c) sum[c] += a * planes[c][p] + (1 - a) * background[c];
                    }
                }
                // The mean goes back to float so a uniform block converts
                // exactly like a single pixel does elsewhere.
                for (int c = 0; c < 3; ++c) {
                    float v = static_cast<float>(sum[c] / area) * 255.0f + 0.5f;
                    // clamp lets NaN through, and converting NaN to an integer is undefined, so it
                    // becomes 0 first.
                    v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f);
                    dst[x * 4 + c] = static_cast<std::uint8_t>(v);
                }
                dst[x * 4 + 3] = 255;
            }
        }
    });
    return {std::move(out), 1.0 / f};
}

Bitmap Bitmaps::FromDrawing(const Bitmap& drawing) {
    Bitmap out = SourceImage::ToUnpremulRgba(drawing);
    out.Alpha = AlphaType::Unpremul;
    return out;
}

Bitmap Bitmaps::Copy(const SourceImage& image) {
    Bitmap out(image.Width(), image.Height(), ColorType::Rgba8888, AlphaType::Opaque);
    // Taking the smaller size keeps the copy inside both buffers.
    std::memcpy(out.Pixels.data(), image.Rgba8().data(), std::min(out.Pixels.size(), image.Rgba8().size()));
    return out;
}

Bitmap Bitmaps::Thumb(const Bitmap& bitmap, int maxSide) {
    if (maxSide < 1) throw ArgumentError("largest side must be positive");
    const int larger = std::max(bitmap.Width, bitmap.Height);
    // Rounds the ratio up, which can choose a larger block than FitFactor: 963 over 240 gives 5
    // and a side of 192, where FitFactor gives 4.
    double ratio = std::ceil(static_cast<double>(larger) / maxSide);
    const int f = ratio < 2 ? 1 : static_cast<int>(ratio);
    const int w = std::max(1, bitmap.Width / f), h = std::max(1, bitmap.Height / f);
    // The fast path needs rows without padding and at least one whole block each way; other
    // bitmaps take the loop below.
    if (f >= 2 && bitmap.Width >= f && bitmap.Height >= f &&
        bitmap.RowBytes == static_cast<std::size_t>(bitmap.Width) * 4) {
        // Whole blocks only: the imaging core's box reduction over the
        // bitmap's own pixels gives the same truncated means.
        const std::shared_ptr<const std::uint8_t> pixels(bitmap.Pixels.data(), [](const std::uint8_t*) {});
        // The shared pointer has an empty deleter because the pixels belong to bitmap, which
        // outlives this call. Copy gives the result its own memory.
        return Copy(SourceImage(bitmap.Width, bitmap.Height, pixels, bitmap.Pixels.size()).BoxReduce(f));
    }
    Bitmap out(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    // An empty bitmap yields a picture of at least 1x1 and leaves before the averaging, where its
    // pixel count would be a zero divisor.
    if (bitmap.Width == 0 || bitmap.Height == 0) return out;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* dst = out.Row(y);
        // A side shorter than f (a very thin image) averages what exists.
        const int y1 = std::min(bitmap.Height, (y + 1) * f);
        for (int x = 0; x < w; ++x) {
            const int x1 = std::min(bitmap.Width, (x + 1) * f);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y * f; sy < y1; ++sy) {
                const std::uint8_t* src = bitmap.Row(sy);
                for (int sx = x * f; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src[sx * 4 + c];
            }
            // Counts the pixels really present: 1000x3 with limit 100 has f = 10 and one output
            // row, so each mean covers 10 * 3 = 30 pixels instead of 100.
            const unsigned count = static_cast<unsigned>((y1 - y * f) * (x1 - x * f));
            for (int c = 0; c < 3; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
            dst[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace selvano
