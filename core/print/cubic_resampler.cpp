/*
 * Resamples a fractional rectangle of a bitmap to a new size with a separable cubic filter. Plan
 * works out, once per axis, which source indices feed each output index and with what weights.
 * Mitchell then sums source rows into one float row and filters that row across into output
 * pixels. The tap tables are finished before the parallel rows start and are only read there,
 * while each band of rows has its own accumulator.
 */
#include "core/print/cubic_resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano {
namespace {

// Taps of one output coordinate: first source index and normalised weights.
struct Taps {
    std::vector<int> First;
    std::vector<int> Count;
    std::vector<float> Weights;  // Count[i] weights for output i, back to back
    // Index in Weights where output i's weights start.
    std::vector<std::size_t> Offset;
};

Taps Plan(double start, double extent, int out) {
    Taps t;
    const double scale = extent / out;  // source pixels per output pixel
    const double widen = std::max(1.0, scale);
    const double support = 2.0 * widen;
    t.First.resize(out);
    t.Count.resize(out);
    t.Offset.resize(out);
    for (int i = 0; i < out; ++i) {
        // The two halves convert between pixel indices and pixel centres. With start 0, extent 8
        // and out 4, scale is 2 and output 0 is centred at 0.5, midway between source pixels 0 and
        // 1.
        const double centre = start + (i + 0.5) * scale - 0.5;
        // In that example support is 4, so the taps run from -3 to 4. Indices outside the bitmap
        // are kept here and clamped when Mitchell reads.
        const int lo = static_cast<int>(std::floor(centre - support)) + 1;
        const int hi = static_cast<int>(std::floor(centre + support));
        t.Offset[i] = t.Weights.size();
        double sum = 0;
        const std::size_t at = t.Weights.size();
        for (int j = lo; j <= hi; ++j) {
            const double w = CubicResampler::Weight((j - centre) / widen);
            t.Weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Kernel samples need not add up to exactly 1; dividing by their sum keeps flat areas at
        // their own brightness.
        if (sum != 0)
            for (std::size_t k = at; k < t.Weights.size(); ++k) t.Weights[k] = static_cast<float>(t.Weights[k] / sum);
        t.First[i] = lo;
        t.Count[i] = hi - lo + 1;
    }
    return t;
}

// Adding 0.5 makes the truncating cast round. The clamp is needed because the kernel has negative
// lobes, so a sum can leave 0 to 255 near sharp edges.
std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

double CubicResampler::Weight(double t) {
    constexpr double B = 1.0 / 3, C = 1.0 / 3;
    t = std::abs(t);
    if (t < 1) return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) / 6;
    if (t < 2)
        return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t + (8 * B + 24 * C)) / 6;
    return 0;
}

Bitmap CubicResampler::Mitchell(const Bitmap& src, float x, float y, float w, float h, int width, int height) {
    // Written as !(w > 0) so that NaN is rejected too.
    if (src.Width <= 0 || src.Height <= 0 || width <= 0 || height <= 0 || !(w > 0) || !(h > 0))
        throw ArgumentError("resample: empty source or target");
    const bool bgra = src.Color == ColorType::Bgra8888;
    const Taps tx = Plan(x, w, width);
    const Taps ty = Plan(y, h, height);

    // Columns the horizontal taps read, clamped to the bitmap.
    const int colLo = std::clamp(tx.First.front(), 0, src.Width - 1);
    // First never decreases from one output to the next, so the first and last outputs bound the
    // columns needed.
    const int colHi = std::clamp(tx.First.back() + tx.Count.back() - 1, 0, src.Width - 1);
    const std::size_t span = static_cast<std::size_t>(colHi - colLo + 1) * 4;

    // Vertical first: it shrinks the rows over contiguous bytes, which
    // vectorises; the horizontal pass then runs on output rows only.
    Bitmap out(width, height, ColorType::Rgba8888, AlphaType::Opaque);
    Par::Rows(height, [&](int first, int last) {
        std::vector<float> acc(span);
        for (int o = first; o < last; ++o) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* wt = ty.Weights.data() + ty.Offset[o];
            for (int k = 0; k < ty.Count[o]; ++k) {
                const std::uint8_t* s = src.Row(std::clamp(ty.First[o] + k, 0, src.Height - 1)) + 4 * colLo;
                const float wk = wt[k];
                for (std::size_t j = 0; j < span; ++j) acc[j] += wk * static_cast<float>(s[j]);
            }
            std::uint8_t* d = out.Row(o);
            for (int i = 0; i < width; ++i) {
                float r = 0, g = 0, b = 0;
                const float* w = tx.Weights.data() + tx.Offset[i];
                for (int k = 0; k < tx.Count[i]; ++k) {
                    // acc starts at colLo, so the clamped column is shifted by it before indexing.
                    const float* p = acc.data() + 4 * (std::clamp(tx.First[i] + k, colLo, colHi) - colLo);
                    r += w[k] * p[0];
                    g += w[k] * p[1];
                    b += w[k] * p[2];
                }
                // The output is RGBA whatever the source order, so red and blue swap places for a
                // BGRA source.
                d[4 * i] = ToByte(bgra ? b : r);
                d[4 * i + 1] = ToByte(g);
                d[4 * i + 2] = ToByte(bgra ? r : b);
                d[4 * i + 3] = 255;
            }
        }
    });
    return out;
}

}  // namespace selvano
