#pragma once

#include <array>
#include <utility>

#include "core/imaging/affine.h"

namespace selvano {

// The 478 face-mesh points (468..477 the irises; 468 is the iris centre on
// the image's left in an upright face, 473 the other) in pixels, with the
// model's face-presence confidence. Not changed once built; safe to share.
struct Landmarks {
    static constexpr int Count = 478;
    static constexpr int Mesh = 468;

    std::array<float, Count> X{};
    std::array<float, Count> Y{};
    // Depth in the same pixel scale as x and y.
    std::array<float, Count> Z{};
    float Confidence = 0;

    std::pair<float, float> P(int i) const { return {X[i], Y[i]}; }
    // Distance in x and y; depth is ignored.
    float Dist(int i, int j) const;
    // (min x, min y, max x, max y) over points 0..n-1; n = 0 gives the
    // inverted largest-float box.
    std::array<float, 4> Bounds(int n) const;
    // Points through the transform, depths times its scale.
    Landmarks Transform(const Affine& transform) const;

    bool operator==(const Landmarks&) const = default;
};

}  // namespace selvano
