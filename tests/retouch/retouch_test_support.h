#pragma once

#include <cmath>
#include <numbers>
#include <random>

#include "core/analyze/landmarks.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/rgb.h"

namespace selvano::test {

// Puts the points of one outline on an ellipse, in drawing order.
template <std::size_t N>
void Ring(Landmarks& lm, const std::array<int, N>& idx, float cx, float cy, float rx, float ry) {
    for (std::size_t k = 0; k < N; ++k) {
        double a = 2 * std::numbers::pi * static_cast<double>(k) / N;
        lm.X[idx[k]] = cx + rx * static_cast<float>(std::cos(a));
        lm.Y[idx[k]] = cy + ry * static_cast<float>(std::sin(a));
    }
}

// An upright face mesh: oval of half-width a and half-height b around
// (cx, cy), eyes, brows and lips inside it; the other points at the centre.
inline Landmarks FaceMesh(float cx, float cy, float a, float b) {
    Landmarks lm;
    lm.X.fill(cx);
    lm.Y.fill(cy);
    Ring(lm, MeshRegions::FaceOval, cx, cy, a, b);
    const float ex = 0.4f * a, ey = cy - 0.15f * b;
    Ring(lm, MeshRegions::Eye1, cx - ex, ey, 0.2f * a, 0.07f * b);
    Ring(lm, MeshRegions::Eye2, cx + ex, ey, 0.2f * a, 0.07f * b);
    Ring(lm, MeshRegions::Brow1, cx - ex, ey - 0.2f * b, 0.25f * a, 0.04f * b);
    Ring(lm, MeshRegions::Brow2, cx + ex, ey - 0.2f * b, 0.25f * a, 0.04f * b);
    Ring(lm, MeshRegions::Lips, cx, cy + 0.5f * b, 0.3f * a, 0.08f * b);
    lm.X[468] = cx - ex;
    lm.Y[468] = ey;
    lm.X[473] = cx + ex;
    lm.Y[473] = ey;
    lm.Confidence = 1;
    return lm;
}

// Uniform noise in lo..hi on every plane, fixed seed.
inline Rgb Noise(int w, int h, float lo, float hi, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    Rgb img(w, h);
    for (auto* p : {&img.R, &img.G, &img.B})
        for (float& v : *p) v = d(rng);
    return img;
}

}  // namespace selvano::test
