#pragma once

#include <span>

#include "core/imaging/maps.h"

namespace selvano {

// Kernels on float masks for facial regions.
struct Mask {
    struct Extent {
        int X0 = 0;
        int Y0 = 0;
        int X1 = 0;
        int Y1 = 0;
        bool operator==(const Extent&) const = default;
    };
    // Columns X .. X + W - 1 and rows Y .. Y + H - 1 of a larger map.
    struct Window {
        int X = 0;
        int Y = 0;
        int W = 0;
        int H = 0;
        bool operator==(const Window&) const = default;
    };

    // Even-odd fill tested at pixel centres, into a new zeroed w x h map.
    // Fewer than three points leave the map empty.
    static FloatMap Polygon(int w, int h, std::span<const PointF> points);
    // The same fill into target, in place (only ever sets pixels to 1).
    static FloatMap& Polygon(int w, int h, std::span<const PointF> points, FloatMap& target);
    // The full-size fill restricted to window: target is window.W x window.H
    // and its pixel (x, y) is pixel (window.X + x, window.Y + y) of the full
    // map; it gets exactly the ones the full-size fill sets there.
    static FloatMap& Polygon(const Window& window, std::span<const PointF> points, FloatMap& target);
    // A window of a w x h map holding every pixel a fill of points can set,
    // grown by pad on each side and clipped to the map; W or H is 0 when
    // nothing can be set.
    static Window Reach(int w, int h, std::span<const PointF> points, int pad);
    // In place: a = max(0, a - b). Throws ArgumentError, leaving a untouched,
    // when b is shorter than a.
    static void Subtract(std::span<float> a, std::span<const float> b);
    // Inclusive bounds of the values strictly above threshold; (w, h, -1, -1)
    // when none is.
    static Extent Bounds(std::span<const float> map, int w, int h, float threshold);
};

}  // namespace selvano
