/*
 * Rasterises polygons into row-major float maps, predicts the window such a fill can touch,
 * subtracts one map from another and finds the extent of values above a threshold. The Polygon
 * overloads narrow down to the windowed one, which writes 1 to covered pixels and leaves the
 * others as they were, so successive fills accumulate. Reach gives a window in the same full-map
 * coordinates that this overload takes. Row work goes through Par::Rows, and Bounds is the one
 * pass whose chunks share a result, which it merges under a mutex.
 */
#include "core/imaging/mask.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano {
namespace {

// floor/ceil results as ints without overflow on wild coordinates.
int ClampToInt(double v, int lo, int hi) {
    // The negated test also sends NaN to lo. Both limits are checked before the cast because
    // converting an out-of-range double to int is undefined.
    if (!(v > lo)) return lo;
    if (v > hi) return hi;
    return static_cast<int>(v);
}

}  // namespace

FloatMap Mask::Polygon(int w, int h, std::span<const PointF> points) {
    if (w < 0 || h < 0) throw ArgumentError("negative map size");
    FloatMap map(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0f);
    Polygon(w, h, points, map);
    return map;
}

FloatMap& Mask::Polygon(int w, int h, std::span<const PointF> points, FloatMap& target) {
    if (points.size() < 3) return target;
    if (w < 0 || h < 0) throw ArgumentError("negative map size");
    return Polygon(Window{0, 0, w, h}, points, target);
}

FloatMap& Mask::Polygon(const Window& window, std::span<const PointF> points, FloatMap& target) {
    // A degenerate polygon returns before the size checks, so it never throws, even for a short
    // target.
    if (points.size() < 3) return target;
    if (window.W < 0 || window.H < 0) throw ArgumentError("negative map size");
    if (target.size() < static_cast<std::size_t>(window.W) * static_cast<std::size_t>(window.H)) {
        throw ArgumentError("map smaller than its size");
    }
    float minY = points[0].Y, maxY = points[0].Y;
    for (const PointF& p : points) {
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    // Crossings and columns in full-map coordinates, so a window sets the
    // same pixels as the full-size fill.
    const int left = window.X;
    const int right = window.X + window.W - 1;
    // The ranges reach one past opposite ends so that a miss leaves y1 < y0: with rows 0 to 9 and
    // a polygon spanning Y 12 to 15, y0 is 10 and y1 is 9.
    int y0 = ClampToInt(std::floor(minY), window.Y, window.Y + window.H);
    int y1 = ClampToInt(std::ceil(maxY), window.Y - 1, window.Y + window.H - 1);
    if (y1 < y0) return target;
    std::size_t n = points.size();
    Par::Rows(y1 - y0 + 1, [&](int first, int last) {
        std::vector<float> xs;
        for (int y = y0 + first; y < y0 + last; ++y) {
            float t = static_cast<float>(y) + 0.5f;
            xs.clear();
            for (std::size_t k = 0; k < n; ++k) {
                const PointF& pk = points[k];
                const PointF& pj = points[k == 0 ? n - 1 : k - 1];
                // Strict on both ends, so a vertex lying on t is not counted twice, horizontal
                // edges are skipped and the divisor below is never zero. Going round the closed
                // outline, crossings come in even numbers.
                if ((pk.Y > t) != (pj.Y > t)) {
                    xs.push_back(pk.X + (pj.X - pk.X) * (t - pk.Y) / (pj.Y - pk.Y));
                }
            }
            std::sort(xs.begin(), xs.end());
            // Shifted by left so that row is indexed by full-map column.
            float* row = target.data() + static_cast<std::size_t>(y - window.Y) * window.W - left;
            // Pairing sorted crossings gives the even-odd rule: an area the outline covers twice
            // stays unset.
            for (std::size_t m = 0; m + 1 < xs.size(); m += 2) {
                // A pixel is set when its centre lies between the crossings: 1.2 and 3.7 give
                // columns 1 to 3, centres 1.5 to 3.5.
                int c0 = ClampToInt(std::ceil(xs[m] - 0.5f), left, right + 1);
                int c1 = ClampToInt(std::floor(xs[m + 1] - 0.5f), left - 1, right);
                for (int c = c0; c <= c1; ++c) row[c] = 1.0f;
            }
        }
    });
    return target;
}

Mask::Window Mask::Reach(int w, int h, std::span<const PointF> points, int pad) {
    if (w < 0 || h < 0) throw ArgumentError("negative map size");
    if (points.size() < 3 || w == 0 || h == 0) return {};
    float minX = points[0].X, maxX = points[0].X, minY = points[0].Y, maxY = points[0].Y;
    for (const PointF& p : points) {
        // A NaN crossing clamps to the map's left edge: anything may be set.
        if (std::isnan(p.X) || std::isnan(p.Y)) return {0, 0, w, h};
        minX = std::min(minX, p.X);
        maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    // One more pixel each way covers crossings rounded past the extreme
    // vertices.
    const double grow = 1.0 + std::max(0, pad);
    const int x0 = ClampToInt(std::floor(minX) - grow, 0, w);
    const int x1 = ClampToInt(std::ceil(maxX) + grow, -1, w - 1);
    const int y0 = ClampToInt(std::floor(minY) - grow, 0, h);
    const int y1 = ClampToInt(std::ceil(maxY) + grow, -1, h - 1);
    if (x1 < x0 || y1 < y0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void Mask::Subtract(std::span<float> a, std::span<const float> b) {
    if (b.size() < a.size()) throw ArgumentError("subtrahend shorter than the map");
    // Runs of a few thousand values spread over the workers.
    constexpr std::size_t run = 4096;
    const std::size_t n = a.size();
    float* pa = a.data();
    const float* pb = b.data();
    // For 10000 values this makes 3 runs, the last cut short at n.
    Par::Rows(static_cast<int>((n + run - 1) / run), [=](int first, int last) {
        const std::size_t end = std::min(n, static_cast<std::size_t>(last) * run);
        for (std::size_t i = static_cast<std::size_t>(first) * run; i < end; ++i) {
            float v = pa[i] - pb[i];
            // Negative and NaN differences both become 0.
            pa[i] = v > 0.0f ? v : 0.0f;
        }
    });
}

Mask::Extent Mask::Bounds(std::span<const float> map, int w, int h, float threshold) {
    if (w < 0 || h < 0) throw ArgumentError("negative map size");
    if (map.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
        throw ArgumentError("map smaller than its size");
    }
    // Inverted start values: they suit min and max merging, and come back unchanged when nothing
    // exceeds the threshold.
    Extent e{w, h, -1, -1};
    std::mutex merge;
    Par::Rows(h, [&](int first, int last) {
        Extent part{w, h, -1, -1};
        for (int y = first; y < last; ++y) {
            const float* row = map.data() + static_cast<std::size_t>(y) * w;
            int x0 = 0;
            while (x0 < w && !(row[x0] > threshold)) ++x0;
            if (x0 == w) continue;
            // This scan needs no lower limit, since it stops at x0 at the latest.
            int x1 = w - 1;
            while (!(row[x1] > threshold)) --x1;
            part.X0 = std::min(part.X0, x0);
            part.X1 = std::max(part.X1, x1);
            part.Y0 = std::min(part.Y0, y);
            part.Y1 = y;
        }
        if (part.Y1 < 0) return;
        std::lock_guard<std::mutex> lock(merge);
        e.X0 = std::min(e.X0, part.X0);
        e.X1 = std::max(e.X1, part.X1);
        e.Y0 = std::min(e.Y0, part.Y0);
        e.Y1 = std::max(e.Y1, part.Y1);
    });
    return e;
}

}  // namespace selvano
