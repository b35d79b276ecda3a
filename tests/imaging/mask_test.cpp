/*
 * Checks the mask operations on flat, row-major float maps: filling polygons, finding the window a
 * fill can touch, subtracting one map from another and bounding the pixels above a threshold.
 * Fills are judged first against hand-worked rectangles, then against a per-pixel ray cast for
 * random shapes, and windowed fills are compared with the full one. A pixel stands for its centre
 * at x + 0.5, y + 0.5, which explains the expected edges throughout. The thread budget is shared
 * by the whole process, so the test that changes it also puts it back.
 */
#include "core/imaging/mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "imaging_test_support.h"

namespace selvano {
namespace {

// The cast comes first so that the row offset is computed in size_t, not in int.
std::size_t At(int w, int x, int y) { return static_cast<std::size_t>(y) * w + x; }

// Builds an expected fill. Both corners are inclusive, so 10, 10, 19, 19 sets a block of 10 by 10
// pixels.
FloatMap Rect(int w, int h, int x0, int y0, int x1, int y1) {
    FloatMap m(static_cast<std::size_t>(w) * h, 0.0f);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) m[At(w, x, y)] = 1.0f;
    return m;
}

// ---------------------------------------------------------------- Polygon

TEST(MaskPolygonTest, FewerThanThreePointsIsANoOp) {
    const std::vector<PointF> two = {{1, 1}, {8, 8}};
    EXPECT_EQ(Mask::Polygon(10, 10, two), FloatMap(100, 0.0f));
    // Random contents make any write visible, whether it sets pixels or clears them.
    FloatMap target = test::RandomMap(10, 10, 1);
    const FloatMap before = target;
    Mask::Polygon(10, 10, two, target);
    EXPECT_EQ(target, before);
    EXPECT_EQ(Mask::Polygon(10, 10, std::span<const PointF>{}), FloatMap(100, 0.0f));
}

TEST(MaskPolygonTest, SquareFillsPixelsWhoseCentresAreInside) {
    // Centres 10.5 to 19.5 lie between the edges at 10 and 20, while 20.5 does not, so the last
    // filled column and row are 19.
    const std::vector<PointF> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    EXPECT_EQ(Mask::Polygon(32, 32, square), Rect(32, 32, 10, 10, 19, 19));
}

struct CrossingCase {
    std::string Name;
    float Left, Right;
    int FirstColumn, LastColumn;  // LastColumn < FirstColumn: nothing
};

class MaskPolygonCrossingTest : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(MaskPolygonCrossingTest, ColumnsBetweenCrossings) {
    // A thin rectangle: every row in 0..2 crosses at exactly Left and Right.
    const auto& c = GetParam();
    // The map has five rows, so rows 3 and 4 also show that nothing spills below the edge at y =
    // 3.
    const std::vector<PointF> pts = {{c.Left, 0}, {c.Right, 0}, {c.Right, 3}, {c.Left, 3}};
    const FloatMap expected = c.LastColumn < c.FirstColumn
                                  ? FloatMap(20 * 5, 0.0f)
                                  : Rect(20, 5, c.FirstColumn, 0, c.LastColumn, 2);
    EXPECT_EQ(Mask::Polygon(20, 5, pts), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Crossings, MaskPolygonCrossingTest,
    ::testing::Values(CrossingCase{"NoCentreBetween", 10.6f, 10.9f, 0, -1},
                      CrossingCase{"OneCentreBetween", 10.4f, 10.6f, 10, 10},
                      // Crossings exactly on centres include both pixels.
                      CrossingCase{"OnCentres", 10.5f, 12.5f, 10, 12},
                      CrossingCase{"ClippedLeft", -4.0f, 2.2f, 0, 1},
                      CrossingCase{"ClippedRight", 17.7f, 30.0f, 18, 19},
                      CrossingCase{"OutsideRight", 25.0f, 30.0f, 0, -1}),
    test::CaseName{});

TEST(MaskPolygonTest, TriangleAlongTheDiagonal) {
    // Centres on the hypotenuse x + y = 10 count as inside.
    const std::vector<PointF> tri = {{0, 0}, {10, 0}, {0, 10}};
    // The centres of pixel (x, y) sum to x + y + 1, so being on or inside the line x + y = 10
    // means x + y <= 9.
    const FloatMap m = Mask::Polygon(12, 12, tri);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(m[At(12, x, y)], x + y <= 9 ? 1.0f : 0.0f) << x << "," << y;
}

TEST(MaskPolygonTest, EvenOddLeavesDoublyWoundAreasEmpty) {
    // The same square traced twice: every crossing appears twice, so no span
    // has a centre inside (a non-zero winding fill would fill the square).
    const std::vector<PointF> twice = {{2, 2}, {8, 2}, {8, 8}, {2, 8},
                                       {2, 2}, {8, 2}, {8, 8}, {2, 8}};
    EXPECT_EQ(Mask::Polygon(10, 10, twice), FloatMap(100, 0.0f));
}

TEST(MaskPolygonTest, SquarePartlyOutsideIsClipped) {
    // Only the part from 0 to 5 is on the map, and its centres 0.5 to 4.5 give pixels 0 to 4. The
    // second shape starts at y = 20, below all eight rows.
    const std::vector<PointF> square = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    EXPECT_EQ(Mask::Polygon(10, 8, square), Rect(10, 8, 0, 0, 4, 4));
    const std::vector<PointF> below = {{2, 20}, {6, 20}, {6, 30}, {2, 30}};
    EXPECT_EQ(Mask::Polygon(10, 8, below), FloatMap(80, 0.0f));
}

TEST(MaskPolygonTest, TargetIsOnlyEverRaisedToOne) {
    FloatMap target(20 * 20, 0.25f);
    // This pixel is inside the square. It must end at exactly 1, not at 1.7 as it would if the
    // fill added to the old value.
    target[At(20, 12, 12)] = 0.7f;
    const std::vector<PointF> square = {{10, 10}, {15, 10}, {15, 15}, {10, 15}};
    FloatMap& result = Mask::Polygon(20, 20, square, target);
    // The overload that takes a target hands back that same map, not a copy.
    EXPECT_EQ(&result, &target);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 10 && x < 15 && y >= 10 && y < 15;
            EXPECT_EQ(target[At(20, x, y)], inside ? 1.0f : 0.25f) << x << "," << y;
        }
    }
}

// Even-odd point-in-polygon test of one pixel centre, by casting a ray to the
// right and counting crossed edges.
bool CentreInside(const std::vector<PointF>& pts, int x, int y) {
    const float cx = x + 0.5f, cy = y + 0.5f;
    bool inside = false;
    // j trails k by one and starts at the last point, so the closing edge is tested too. With no
    // points, size() - 1 wraps around, but the loop body never runs.
    for (std::size_t k = 0, j = pts.size() - 1; k < pts.size(); j = k++) {
        const PointF a = pts[k], b = pts[j];
        // Comparing both ends with the same strict test counts a vertex shared by two edges
        // correctly and skips horizontal edges, so the division below never has a zero divisor.
        if ((a.Y > cy) != (b.Y > cy)) {
            // For an edge from (0, 0) to (4, 8) and cy = 2.5 the crossing is at 1.25. Pixel 0,
            // with its centre at 0.5, toggles; pixel 1, at 1.5, does not.
            const float cross = a.X + (b.X - a.X) * (cy - a.Y) / (b.Y - a.Y);
            if (cx < cross) inside = !inside;
        }
    }
    return inside;
}

class MaskPolygonRandomTest : public ::testing::TestWithParam<int> {};

TEST_P(MaskPolygonRandomTest, EveryPixelMatchesItsCentreTest) {
    // Random, usually self-intersecting polygons reaching past the borders.
    const int n = GetParam();
    const int w = 41, h = 33;
    // Seeding from the point count gives each case its own polygon and repeats it on every run.
    std::mt19937 rng(100 + n);
    std::uniform_real_distribution<float> xs(-6.0f, w + 6.0f), ys(-6.0f, h + 6.0f);
    std::vector<PointF> pts(n);
    for (auto& p : pts) p = {xs(rng), ys(rng)};
    const FloatMap m = Mask::Polygon(w, h, pts);
    // Stops the test here on a wrong size, because the loops below index the whole map.
    ASSERT_EQ(m.size(), static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(m[At(w, x, y)], CentreInside(pts, x, y) ? 1.0f : 0.0f) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Points, MaskPolygonRandomTest, ::testing::Values(3, 5, 8, 13),
                         [](const auto& info) { return test::Numbered("N", info.param); });

// A window fill sets exactly the full fill's pixels inside the window, and
// Reach holds every pixel the full fill sets.
class MaskPolygonWindowTest : public ::testing::TestWithParam<int> {};

TEST_P(MaskPolygonWindowTest, WindowEqualsTheFullFillAndReachHoldsIt) {
    const int n = GetParam();
    const int w = 57, h = 45;
    std::mt19937 rng(300 + n);
    std::uniform_real_distribution<float> xs(-6.0f, w + 6.0f), ys(-6.0f, h + 6.0f);
    std::vector<PointF> pts(n);
    // Scaling and shifting puts x between about 3.7 and 45.1 and y between 0.1 and 34.3. The shape
    // therefore stays on the 57 by 45 map and leaves free space at the right and bottom, which
    // Reach can cut away.
    for (auto& p : pts) p = {xs(rng) * 0.6f + 7.3f, ys(rng) * 0.6f + 3.7f};
    const FloatMap full = Mask::Polygon(w, h, pts);
    // The windows are the whole map, an inner part, the bottom right corner (30 + 27 = 57, 20 + 25
    // = 45), a single column, and the reach without and with padding.
    for (const Mask::Window win : {Mask::Window{0, 0, w, h}, Mask::Window{5, 3, 20, 30}, Mask::Window{30, 20, 27, 25},
                                   Mask::Window{11, 0, 1, h}, Mask::Reach(w, h, pts, 0), Mask::Reach(w, h, pts, 4)}) {
        FloatMap part(static_cast<std::size_t>(win.W) * win.H, 0.0f);
        Mask::Polygon(win, pts, part);
        for (int y = 0; y < win.H; ++y)
            for (int x = 0; x < win.W; ++x)
                ASSERT_EQ(part[At(win.W, x, y)], full[At(w, win.X + x, win.Y + y)])
                    << win.X << "+" << x << "," << win.Y << "+" << y;
    }
    const Mask::Window reach = Mask::Reach(w, h, pts, 0);
    const Mask::Window padded = Mask::Reach(w, h, pts, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The check runs one way only: Reach may be larger than the fill, but a filled pixel
            // outside it would be lost by a caller who fills just that window.
            if (full[At(w, x, y)] == 0) continue;
            ASSERT_TRUE(x >= reach.X && x < reach.X + reach.W && y >= reach.Y && y < reach.Y + reach.H) << x << "," << y;
        }
    // Padding moves each side outwards by 4 and stops at the map's border.
    EXPECT_EQ(padded.X, std::max(0, reach.X - 4));
    EXPECT_EQ(padded.Y + padded.H, std::min(h, reach.Y + reach.H + 4));
}

INSTANTIATE_TEST_SUITE_P(Points, MaskPolygonWindowTest, ::testing::Values(3, 5, 8, 13),
                         [](const auto& info) { return test::Numbered("N", info.param); });

TEST(MaskReachTest, EmptyOutsideAndWholeMapForNaN) {
    // Even with a pad of 3 the shape starts at 97, past the right edge at 50, so the window is the
    // empty default.
    const std::vector<PointF> far = {{100, 100}, {120, 100}, {110, 130}};
    EXPECT_EQ(Mask::Reach(50, 40, far, 3), (Mask::Window{}));
    // Two points fill nothing, so they reach nothing, although both lie on the map.
    EXPECT_EQ(Mask::Reach(50, 40, std::vector<PointF>{{1, 1}, {5, 5}}, 3), (Mask::Window{}));
    // A NaN coordinate cannot be ordered against the others, so no smaller window could be relied
    // on to hold the fill.
    const std::vector<PointF> nan = {{10, 10}, {std::nanf(""), 20}, {30, 12}};
    EXPECT_EQ(Mask::Reach(50, 40, nan, 0), (Mask::Window{0, 0, 50, 40}));
    const std::vector<PointF> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    // The square fills 10 to 19, and a pad of 2 would make that 8 to 21. The expected window spans
    // 7 to 23, so Reach keeps some slack beyond the exact pixels.
    EXPECT_EQ(Mask::Reach(50, 40, square, 2), (Mask::Window{7, 7, 17, 17}));
}

// ---------------------------------------------------------------- Subtract

TEST(MaskSubtractTest, ClampsAtZero) {
    // The pairs cover a result below zero (0.3 - 0.5), an ordinary one (1 - 0.25), an exact zero,
    // and -0.0 - 0.0, which is -0.0 in floating point.
    FloatMap a = {0.3f, 1.0f, 0.5f, 0.0f, -0.0f, 0.8f};
    const FloatMap b = {0.5f, 0.25f, 0.5f, 0.2f, 0.0f, 0.0f, 9.0f};  // longer is fine
    Mask::Subtract(a, b);
    const FloatMap expected = {0.0f, 0.75f, 0.0f, 0.0f, 0.0f, 0.8f};
    EXPECT_EQ(a, expected);
    // Needed besides the comparison above, because -0.0 == 0.0 is true and EXPECT_EQ cannot tell
    // them apart.
    for (float v : a) EXPECT_FALSE(std::signbit(v)) << "negative zero stored";
}

TEST(MaskSubtractTest, ShorterSubtrahendThrowsAndLeavesTheMapAlone) {
    FloatMap a = {0.9f, 0.8f, 0.7f};
    const FloatMap b = {0.1f, 0.1f};
    EXPECT_THROW(Mask::Subtract(a, b), ArgumentError);
    // The length must be checked before the first write; otherwise the first value would already
    // be 0.8.
    EXPECT_EQ(a, (FloatMap{0.9f, 0.8f, 0.7f}));
}

// ---------------------------------------------------------------- Bounds

struct BoundsCase {
    std::string Name;
    std::vector<std::pair<int, int>> Points;  // set to 0.5
    float Threshold;
    // Inclusive X0, Y0, X1, Y1. An empty result is {w, h, -1, -1}, which leaves any other extent
    // unchanged when merged by min and max.
    Mask::Extent Expected;
};

class MaskBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

// A pixel counts only when strictly above the threshold: 0.5 against 0.5 is left out. For "Spread"
// the columns 7, 2, 11 and rows 3, 8, 0 give 2 to 11 and 0 to 8.
TEST_P(MaskBoundsTest, InclusiveExtentAboveThreshold) {
    const auto& c = GetParam();
    const int w = 12, h = 9;
    FloatMap m(w * h, 0.0f);
    for (auto [x, y] : c.Points) m[At(w, x, y)] = 0.5f;
    EXPECT_EQ(Mask::Bounds(m, w, h, c.Threshold), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskBoundsTest,
    ::testing::Values(BoundsCase{"Empty", {}, 0.0f, {12, 9, -1, -1}},
                      BoundsCase{"SinglePixel", {{7, 3}}, 0.01f, {7, 3, 7, 3}},
                      BoundsCase{"ValueAtThresholdDoesNotCount", {{7, 3}}, 0.5f, {12, 9, -1, -1}},
                      BoundsCase{"Spread", {{7, 3}, {2, 8}, {11, 0}}, 0.1f, {2, 0, 11, 8}},
                      BoundsCase{"Corners", {{0, 0}, {11, 8}}, 0.0f, {0, 0, 11, 8}},
                      // Below a negative threshold every pixel counts.
                      BoundsCase{"NegativeThreshold", {}, -0.5f, {0, 0, 11, 8}}),
    test::CaseName{});

// Tall maps run in row chunks on four workers: each chunk's extent merges
// into the same bounds as a plain scan.
TEST(MaskBoundsTest, ChunkedRowsGiveThePlainScan) {
    const int saved = Par::Threads;
    Par::Threads = 4;
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        const int w = 37, h = 301;
        FloatMap m(static_cast<std::size_t>(w) * h, 0.0f);
        Mask::Extent want{w, h, -1, -1};
        // Plants 0 to 3 pixels, so every fourth round scans an empty map and must return the
        // starting extent. Hitting the same pixel twice does no harm.
        for (int k = 0; k < round % 4; ++k) {
            const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
            m[static_cast<std::size_t>(y) * w + x] = 1.0f;
            want = {std::min(want.X0, x), std::min(want.Y0, y), std::max(want.X1, x), std::max(want.Y1, y)};
        }
        EXPECT_EQ(Mask::Bounds(m, w, h, 0.5f), want) << "round " << round;
    }
    // Later tests in the process would otherwise run with four workers. EXPECT_EQ does not leave
    // the test, so a mismatch still gets here.
    Par::Threads = saved;
}

}  // namespace
}  // namespace selvano
