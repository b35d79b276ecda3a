#pragma once

// The straightforward warp the engine's warp must match bit for bit: the
// whole box reduction first, then one output pixel at a time on one thread.

#include <cmath>

#include "core/imaging/affine.h"
#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/imaging/source_image.h"

namespace selvano::reference {

inline Rgb Warp(const SourceImage& source, int outW, int outH, FloatMap& validity, const Affine& transform) {
    SourceImage src = source;
    Affine t = transform;
    const double scale = transform.Scale();
    if (scale >= 2 && scale < 1 << 30) {
        const int n = static_cast<int>(std::floor(scale));
        t = transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0});
        src = source.BoxReduce(n);
    }
    Rgb out(outW, outH);
    validity.assign(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH), 0.0f);
    const int sw = src.Width(), sh = src.Height();
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * outW + x;
            const PointD p = t.Apply(x + 0.5, y + 0.5);
            const auto c = src.Sample(static_cast<float>(p.X), static_cast<float>(p.Y));
            out.R[i] = c[0];
            out.G[i] = c[1];
            out.B[i] = c[2];
            validity[i] = p.X >= 0 && p.Y >= 0 && p.X <= sw && p.Y <= sh ? 1.0f : 0.0f;
        }
    }
    return out;
}

}  // namespace selvano::reference
