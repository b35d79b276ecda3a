/*
 * Measures and maps landmark sets; Transform returns a new set and leaves this one unchanged.
 */
#include "core/analyze/landmarks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace selvano {

float Landmarks::Dist(int i, int j) const {
    float dx = X[i] - X[j];
    float dy = Y[i] - Y[j];
    return std::sqrt(dx * dx + dy * dy);
}

std::array<float, 4> Landmarks::Bounds(int n) const {
    constexpr float big = std::numeric_limits<float>::max();
    std::array<float, 4> b{big, big, -big, -big};
    // Capping at Count keeps a larger n from reading past the arrays.
    for (int i = 0; i < std::min(n, Count); ++i) {
        b[0] = std::min(b[0], X[i]);
        b[1] = std::min(b[1], Y[i]);
        b[2] = std::max(b[2], X[i]);
        b[3] = std::max(b[3], Y[i]);
    }
    return b;
}

Landmarks Landmarks::Transform(const Affine& t) const {
    Landmarks out;
    // Depth cannot go through a 2D affine, so the transform's overall scale keeps it in proportion
    // with x and y.
    float s = static_cast<float>(t.Scale());
    for (int i = 0; i < Count; ++i) {
        PointD p = t.Apply(X[i], Y[i]);
        out.X[i] = static_cast<float>(p.X);
        out.Y[i] = static_cast<float>(p.Y);
        out.Z[i] = Z[i] * s;
    }
    out.Confidence = Confidence;
    return out;
}

}  // namespace selvano
