/*
 * Intersects and scales integer rectangles with half-open edges.
 */
#include "core/analyze/rect_i.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace selvano {

namespace {

int Saturate(double v) {
    // clamp would let NaN through, and converting NaN or an out-of-range double to int is
    // undefined.
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

}  // namespace

RectI RectI::Intersect(const RectI& o) const {
    RectI r;
    r.Left = std::max(Left, o.Left);
    r.Top = std::max(Top, o.Top);
    // For spans 0..10 and 20..30, Left is 20 and Right is raised from 10 to 20, giving width 0.
    r.Right = std::max(std::min(Right, o.Right), r.Left);
    r.Bottom = std::max(std::min(Bottom, o.Bottom), r.Top);
    return r;
}

RectI RectI::Scale(double s) const {
    return {Saturate(std::floor(Left * s)), Saturate(std::floor(Top * s)),
            Saturate(std::ceil(Right * s)), Saturate(std::ceil(Bottom * s))};
}

}  // namespace selvano
