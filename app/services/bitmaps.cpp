#include "app/services/bitmaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano {

int Bitmaps::FitFactor(int largerSide, int maxSide) {
    if (maxSide < 1) throw ArgumentError("largest side must be positive");
    return largerSide / (maxSide + 1) + 1;
}

namespace {

// Truncated quotients of every block total by the block area, when the
// totals are few enough for a table; else none.
std::vector<std::uint8_t> QuotientTable(unsigned area) {
    if (area > 256) return {};
    std::vector<std::uint8_t> table(static_cast<std::size_t>(area) * 255 + 1);
    for (std::size_t sum = 0; sum < table.size(); ++sum) table[sum] = static_cast<std::uint8_t>(sum / area);
    return table;
}

// Adds f source rows column by column into Acc totals (a loop the compiler
// vectorises; 16 bits hold 257 rows), then sums each block's f columns of totals and
// divides by the area, truncating. One pass over the source.
template <typename T, int Stride, int Shift, typename Acc>
void ReduceRows(const T* src, std::size_t srcW, int f, int w, int first, int last, Bitmap& out,
                const std::vector<std::uint8_t>& quotient) {
    static_assert(Shift == 0 || sizeof(T) == 2);
    const std::size_t n = static_cast<std::size_t>(w) * f * Stride;  // the columns the blocks cover
    std::vector<Acc> cols(n);
    const unsigned area = static_cast<unsigned>(f * f);
    for (int y = first; y < last; ++y) {
        const T* row = src + static_cast<std::size_t>(y) * f * srcW * Stride;
        for (std::size_t i = 0; i < n; ++i) cols[i] = static_cast<Acc>(row[i] >> Shift);
        for (int by = 1; by < f; ++by) {
            row += srcW * Stride;
            for (std::size_t i = 0; i < n; ++i) cols[i] = static_cast<Acc>(cols[i] + (row[i] >> Shift));
        }
        std::uint8_t* dst = out.Row(y);
        const Acc* c = cols.data();
        for (int x = 0; x < w; ++x, dst += 4) {
            unsigned r = 0, g = 0, b = 0;
            for (int bx = 0; bx < f; ++bx, c += Stride) {
                r += c[0];
                g += c[1];
                b += c[2];
            }
            if (!quotient.empty()) {
                dst[0] = quotient[r];
                dst[1] = quotient[g];
                dst[2] = quotient[b];
            } else {
                dst[0] = static_cast<std::uint8_t>(r / area);
                dst[1] = static_cast<std::uint8_t>(g / area);
                dst[2] = static_cast<std::uint8_t>(b / area);
            }
            dst[3] = 255;
        }
    }
}

}  // namespace

ScaledBitmap Bitmaps::FromSource(const SourceImage& source, int maxSide) {
    const int f = FitFactor(std::max(source.Width(), source.Height()), maxSide);
    const int w = source.Width() / f, h = source.Height() / f;
    Bitmap out(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    const std::size_t srcW = static_cast<std::size_t>(source.Width());
    const std::vector<std::uint8_t> quotient = QuotientTable(static_cast<unsigned>(f * f));
    if (source.BitDepth() == 16) {
        const std::uint16_t* src = source.Rgb16().data();
        Par::Rows(h, [&](int first, int last) {
            if (f <= 257)
                ReduceRows<std::uint16_t, 3, 8, std::uint16_t>(src, srcW, f, w, first, last, out, quotient);
            else
                ReduceRows<std::uint16_t, 3, 8, std::uint32_t>(src, srcW, f, w, first, last, out, quotient);
        });
    } else {
        const std::uint8_t* src = source.Rgba8().data();
        Par::Rows(h, [&](int first, int last) {
            if (f <= 257)
                ReduceRows<std::uint8_t, 4, 0, std::uint16_t>(src, srcW, f, w, first, last, out, quotient);
            else
                ReduceRows<std::uint8_t, 4, 0, std::uint32_t>(src, srcW, f, w, first, last, out, quotient);
        });
    }
    return {std::move(out), 1.0 / f};
}

ScaledBitmap Bitmaps::FromMaster(const Rgb& color, std::span<const float> alpha, int maxSide,
                                 std::array<float, 3> background) {
    const std::size_t n = static_cast<std::size_t>(color.Width) * color.Height;
    if (alpha.size() != n || color.R.size() != n || color.G.size() != n || color.B.size() != n)
        throw ArgumentError("master planes and alpha differ in size");
    const int f = FitFactor(std::max(color.Width, color.Height), maxSide);
    const int w = color.Width / f, h = color.Height / f;
    Bitmap out(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    const float* planes[3] = {color.R.data(), color.G.data(), color.B.data()};
    const double area = static_cast<double>(f) * f;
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
                        for (int c = 0; c < 3; ++c) sum[c] += a * planes[c][p] + (1 - a) * background[c];
                    }
                }
                // The mean goes back to float so a uniform block converts
                // exactly like a single pixel does elsewhere.
                for (int c = 0; c < 3; ++c) {
                    float v = static_cast<float>(sum[c] / area) * 255.0f + 0.5f;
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

Bitmap Bitmaps::Thumb(const Bitmap& bitmap, int maxSide) {
    if (maxSide < 1) throw ArgumentError("largest side must be positive");
    const int larger = std::max(bitmap.Width, bitmap.Height);
    double ratio = std::ceil(static_cast<double>(larger) / maxSide);
    const int f = ratio < 2 ? 1 : static_cast<int>(ratio);
    const int w = std::max(1, bitmap.Width / f), h = std::max(1, bitmap.Height / f);
    Bitmap out(w, h, ColorType::Rgba8888, AlphaType::Opaque);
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
            const unsigned count = static_cast<unsigned>((y1 - y * f) * (x1 - x * f));
            for (int c = 0; c < 3; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
            dst[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace selvano
