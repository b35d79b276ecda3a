#include "core/imaging/warp.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/sample.h"

namespace selvano {
namespace {

template <typename T, int Stride>
void WarpRows(const T* px, int sw, int sh, float scale, const Affine& t, Rgb& out,
              FloatMap& validity, int first, int last) {
    // Tiles keep the source footprint of a rotated walk in cache while its
    // lines are used up.
    constexpr int kTileW = 64;
    constexpr int kTileH = 32;
    int outW = out.Width;
    for (int y0 = first; y0 < last; y0 += kTileH) {
        int y1 = std::min(last, y0 + kTileH);
        for (int x0 = 0; x0 < outW; x0 += kTileW) {
            int x1 = std::min(outW, x0 + kTileW);
            for (int y = y0; y < y1; ++y) {
                std::size_t i = static_cast<std::size_t>(y) * outW + x0;
                for (int x = x0; x < x1; ++x, ++i) {
                    PointD p = t.Apply(x + 0.5, y + 0.5);
                    auto c = detail::SampleBilinear<T, Stride>(px, sw, sh, static_cast<float>(p.X),
                                                               static_cast<float>(p.Y), scale);
                    out.R[i] = c[0];
                    out.G[i] = c[1];
                    out.B[i] = c[2];
                    validity[i] = p.X >= 0 && p.Y >= 0 && p.X <= sw && p.Y <= sh ? 1.0f : 0.0f;
                }
            }
        }
    }
}

// The reduction by n for a warp through t (output to reduced pixels): only
// the cells its footprint reaches, with two cells to spare for the bilinear
// taps, when that is well under the whole image. Samples never leave those
// cells except where they reach the image's edge, so the output equals the
// warp of the whole reduction.
SourceImage ReduceFor(const SourceImage& source, int n, const Affine& t, int outW, int outH) {
    const int rw = source.Width() / n;
    const int rh = source.Height() / n;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (auto [x, y] : {std::pair{0, 0}, {outW, 0}, {0, outH}, {outW, outH}}) {
        PointD p = t.Apply(x, y);
        minX = std::min(minX, p.X);
        maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    auto cut = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
    const int x0 = cut(std::floor(minX) - 2, rw), x1 = cut(std::ceil(maxX) + 2, rw);
    const int y0 = cut(std::floor(minY) - 2, rh), y1 = cut(std::ceil(maxY) + 2, rh);
    const double share = static_cast<double>(x1 - x0) * (y1 - y0) / (static_cast<double>(rw) * rh);
    if (x1 <= x0 || y1 <= y0 || !(share < 0.5)) return source.BoxReduce(n);
    return source.BoxReduceWindow(n, x0, y0, x1, y1);
}

}  // namespace

Rgb Warp::Apply(const SourceImage& source, int outW, int outH, FloatMap& validity,
                const Affine& transform) {
    SourceImage src = source;
    Affine t = transform;
    double scale = transform.Scale();
    if (scale >= 2 && scale < 1 << 30) {
        int n = static_cast<int>(std::floor(scale));
        t = transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0});
        src = ReduceFor(source, n, t, outW, outH);
    }
    Rgb out(outW, outH);
    validity.assign(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH), 0.0f);
    if (outW == 0 || outH == 0) return out;
    if (src.Width() == 0 || src.Height() == 0) throw ArgumentError("empty image");
    Par::Rows(outH, [&](int first, int last) {
        if (src.BitDepth() == 8) {
            WarpRows<std::uint8_t, 4>(src.Rgba8().data(), src.Width(), src.Height(),
                                      detail::kInv255, t, out, validity, first, last);
        } else {
            WarpRows<std::uint16_t, 3>(src.Rgb16().data(), src.Width(), src.Height(),
                                       detail::kInv65535, t, out, validity, first, last);
        }
    });
    return out;
}

}  // namespace selvano
