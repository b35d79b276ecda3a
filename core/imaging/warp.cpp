#include "core/imaging/warp.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

Rgb Warp::Apply(const SourceImage& source, int outW, int outH, FloatMap& validity,
                const Affine& transform) {
    SourceImage src = source;
    Affine t = transform;
    double scale = transform.Scale();
    if (scale >= 2 && scale < 1 << 30) {
        int n = static_cast<int>(std::floor(scale));
        src = source.BoxReduce(n);
        t = transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0});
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
