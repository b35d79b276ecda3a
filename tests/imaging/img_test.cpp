/*
 * Checks the image kernels of Img, and the BilinearGrid helper, against slower forms that are easy
 * to follow. Small hand-computed cases pin down edges and thresholds, and parameterised suites
 * feed seeded random maps to a kernel and to a Reference or Composed function in this file or a
 * box reference from the test headers. The double references are compared within a tolerance,
 * while forms built from Img::Box or Img::ResizeMap must match bit for bit. Several tests change
 * the global Par::Threads to show that results don't depend on the worker count, so they share
 * that one piece of state.
 */
#include "core/imaging/img.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "box_reference.h"
#include "core/imaging/par.h"
#include "imaging_test_support.h"

namespace selvano {
namespace {

using test::BruteBox;
using test::CaseName;
using test::MapsNear;
using test::RandomMap;
using test::ToDouble;

// Index of pixel (x, y) in a row-major map of width w. The cast comes before the multiplication,
// so the product is formed in size_t and not in int. Coordinates must already lie inside the map,
// as nothing is clamped here.
std::size_t At(int w, int x, int y) { return static_cast<std::size_t>(y) * w + x; }

// ---------------------------------------------------------------- ResizeMap

FloatMap ReferenceResize(std::span<const float> m, int sw, int sh, int dw, int dh) {
    // Source pixels per output pixel. Pixel centres sit at half coordinates, so output x maps to
    // (x + 0.5) * sx - 0.5. Going from 2 to 4 pixels, sx is 0.5 and x = 1 lands on 0.25.
    const float sx = static_cast<float>(sw) / dw, sy = static_cast<float>(sh) / dh;
    FloatMap out(static_cast<std::size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        // Clamping before the floor keeps y0 within 0..sh - 1 for centres that fall outside the
        // outer source centres. With a single source row the position is 0 for all outputs.
        const float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, static_cast<float>(sh - 1));
        // On the last row y1 falls back to y0, so the read stays inside the map; wy is 0 there, so
        // the second row adds nothing.
        const int y0 = static_cast<int>(std::floor(fy)), y1 = std::min(sh - 1, y0 + 1);
        const float wy = fy - y0;
        for (int x = 0; x < dw; ++x) {
            const float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(sw - 1));
            const int x0 = static_cast<int>(std::floor(fx)), x1 = std::min(sw - 1, x0 + 1);
            const float wx = fx - x0;
            // Blends across in both source rows first, then down between the two results. The four
            // weights sum to 1, so a flat map stays flat up to rounding.
            out[At(dw, x, y)] = (1 - wy) * ((1 - wx) * m[At(sw, x0, y0)] + wx * m[At(sw, x1, y0)]) +
                                wy * ((1 - wx) * m[At(sw, x0, y1)] + wx * m[At(sw, x1, y1)]);
        }
    }
    return out;
}

// The scale is 2 / 4 = 0.5, which puts the four centres at -0.25, 0.25, 0.75 and 1.25. After
// clamping to 0..1 the positions equal the expected values, because the source pixels are 0 and 1.
TEST(ImgResizeMapTest, TwoToFourPixels) {
    const FloatMap m = {0.0f, 1.0f};
    const FloatMap out = Img::ResizeMap(m, 2, 1, 4, 1);
    ASSERT_EQ(out.size(), 4u);
    // Outer centres clamp to the edge pixels, inner ones sit a quarter in.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.25f);
    EXPECT_FLOAT_EQ(out[2], 0.75f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

// At equal sizes the centres map onto themselves with zero fractions, so exact equality is asked
// for, not closeness.
TEST(ImgResizeMapTest, SameSizeIsACopy) {
    const FloatMap m = RandomMap(13, 9, 1);
    EXPECT_EQ(Img::ResizeMap(m, 13, 9, 13, 9), m);
}

// Name becomes part of the gtest name, so it has to be unique within its suite and free of spaces
// and punctuation.
struct ResizeCase {
    std::string Name;
    int SrcW, SrcH, DstW, DstH;
};

class ImgResizeMapRefTest : public ::testing::TestWithParam<ResizeCase> {};

// The tolerance leaves room for a kernel that does the same float arithmetic in another order than
// the reference.
TEST_P(ImgResizeMapRefTest, MatchesBilinearReference) {
    const auto& c = GetParam();
    const FloatMap m = RandomMap(c.SrcW, c.SrcH, 2);
    const FloatMap out = Img::ResizeMap(m, c.SrcW, c.SrcH, c.DstW, c.DstH);
    EXPECT_TRUE(MapsNear(out, ReferenceResize(m, c.SrcW, c.SrcH, c.DstW, c.DstH), c.DstW, 1e-5));
}

// The single-pixel source makes both neighbours the same pixel, and the single output row samples
// at (0 + 0.5) * 8 - 0.5 = 3.5, halfway between source rows 3 and 4.
INSTANTIATE_TEST_SUITE_P(Sizes, ImgResizeMapRefTest,
                         ::testing::Values(ResizeCase{"Enlarge", 7, 5, 19, 13},
                                           ResizeCase{"Reduce", 40, 30, 13, 7},
                                           ResizeCase{"MixedDirections", 20, 5, 7, 16},
                                           ResizeCase{"FromSinglePixel", 1, 1, 3, 2},
                                           ResizeCase{"ToSingleRow", 9, 8, 9, 1}),
                         CaseName{});

// ---------------------------------------------------------------- Box

TEST(ImgBoxTest, ConstantStaysConstantUpToTheBorders) {
    // A mean that divided by the full window area would darken the borders: at a corner with r = 1
    // just 4 of 9 pixels exist, which would give 0.37 * 4 / 9 = 0.164. Radius 30 reaches past both
    // sides from any pixel.
    const FloatMap m(17 * 11, 0.37f);
    for (int r : {0, 1, 4, 30}) {
        const FloatMap out = Img::Box(m, 17, 11, r);
        ASSERT_EQ(out.size(), m.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], 0.37f) << "r = " << r << " index " << i;
    }
}

// Radius 10 covers the 5 x 4 map from any pixel, so all outputs must equal the plain average. The
// sum is kept in double so that the expected value adds hardly any rounding of its own.
TEST(ImgBoxTest, RadiusBeyondTheMapGivesTheWholeMean) {
    const FloatMap m = RandomMap(5, 4, 3);
    double mean = 0;
    for (float v : m) mean += v;
    mean /= m.size();
    const FloatMap out = Img::Box(m, 5, 4, 10);
    for (float v : out) EXPECT_NEAR(v, mean, 1e-6);
}

// The window is the pixel itself, so the output has to carry the same bits as the input. Values at
// even indices are scaled by 1e-30 and lie between ordinary ones.
TEST(ImgBoxTest, RadiusZeroReturnsTheInputExactly) {
    // Magnitudes far apart: a running sum would lose the small values.
    FloatMap m = RandomMap(9, 7, 4);
    for (std::size_t i = 0; i < m.size(); i += 2) m[i] *= 1e-30f;
    EXPECT_TRUE(test::BitIdentical<float>(Img::Box(m, 9, 7, 0), m));
}

// Map width, map height and box radius; the sweep suite further down uses the same type.
struct BoxCase {
    std::string Name;
    int W, H, R;
};

class ImgBoxRefTest : public ::testing::TestWithParam<BoxCase> {};

// The reference averages in double over the part of the window that lies inside the map, so this
// compares values and not the order of the sums.
TEST_P(ImgBoxRefTest, MatchesClippedWindowMean) {
    const auto& c = GetParam();
    const FloatMap m = RandomMap(c.W, c.H, 5, -1.0f, 2.0f);
    const FloatMap out = Img::Box(m, c.W, c.H, c.R);
    EXPECT_TRUE(MapsNear(out, BruteBox(ToDouble(m), c.W, c.H, c.R), c.W, 1e-6));
}

// Single rows and columns leave one direction with nothing to average. With a 9 x 9 map and radius
// 9 the window is the whole map at all pixels, since the farthest pixel is 8 away.
INSTANTIATE_TEST_SUITE_P(Shapes, ImgBoxRefTest,
                         ::testing::Values(BoxCase{"Radius1", 13, 11, 1},
                                           BoxCase{"Radius3Odd", 37, 29, 3},
                                           BoxCase{"SingleRow", 40, 1, 4},
                                           BoxCase{"SingleColumn", 1, 40, 4},
                                           BoxCase{"RadiusEqualsSide", 9, 9, 9},
                                           BoxCase{"WideRadius", 70, 66, 20}),
                         CaseName{});

// Every row count from 1 to 19 walks each path of the horizontal sweep (rows
// in eights, fours, pairs and alone), 131 rows several row chunks; values of mixed magnitudes make any
// change in the order of the sums show. The overload with caller buffers,
// also in place, gives the same bits.
TEST(ImgBoxTest, EqualsTheSerialRunningSumsBitForBit) {
    // Par::Threads is global, so the old value is kept here and put back after the loops; later
    // tests then run with the count they would have had.
    const int saved = Par::Threads;
    for (int threads : {1, 4}) {
        Par::Threads = threads;
        std::vector<int> heights(19);
        // Gives heights 1 to 19 in order; the taller 131 is appended after them.
        for (int h = 1; h <= 19; ++h) heights[h - 1] = h;
        heights.push_back(131);
        for (int h : heights)
            for (auto [w, r] : {std::pair{23, 1}, std::pair{70, 5}, std::pair{6, 9}}) {
                // The seed depends on the height, so different heights don't share their data.
                // Both thread counts see the same maps, which ties their results together through
                // the same expected bits.
                FloatMap m = RandomMap(w, h, 40 + h, -1.0f, 2.0f);
                // Scaling every third value by 1e-9 makes float sums depend on the order of the
                // additions, which equal magnitudes could hide.
                for (std::size_t i = 0; i < m.size(); i += 3) m[i] *= 1e-9f;
                // Must be computed before the last call below, which overwrites m with its own
                // result.
                const FloatMap want = test::RunningBox(m, w, h, r);
                SCOPED_TRACE(testing::Message() << threads << " threads, " << w << " x " << h << " r " << r);
                EXPECT_TRUE(test::BitIdentical<float>(Img::Box(m, w, h, r), want));
                // Both buffers start at -7, a value no mean of this input can have, so an element
                // that the kernel leaves unwritten or reads too early from the scratch shows up as
                // a mismatch.
                FloatMap out(m.size(), -7.0f), scratch(m.size(), -7.0f);
                Img::Box(m, w, h, r, out, scratch);
                EXPECT_TRUE(test::BitIdentical<float>(out, want));
                // Source and destination are the same map here. This comes last because the input
                // is gone afterwards.
                Img::Box(m, w, h, r, m, scratch);
                EXPECT_TRUE(test::BitIdentical<float>(m, want));
            }
    }
    Par::Threads = saved;
}

// ---------------------------------------------------------------- Dilate / Erode

BoolMap ReferenceMorph(const BoolMap& m, int w, int h, int r, bool dilate) {
    // Searches the whole window around each pixel, cut at the map's edges. Pixels beyond the edge
    // count neither as set nor as unset, so erosion doesn't eat into a region that touches the
    // border.
    BoolMap out(m.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Starting values that the first pixel can overturn. For r >= 0 the window holds at
            // least the pixel itself, so neither is returned untested.
            bool any = false, all = true;
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
                    any = any || m[At(w, xx, yy)] != 0;
                    all = all && m[At(w, xx, yy)] != 0;
                }
            }
            // Dilation asks for one set pixel in the window, erosion for all of them. The result
            // is normalised to 0 or 1, whatever non-zero value the input used.
            out[At(w, x, y)] = (dilate ? any : all) ? 1 : 0;
        }
    }
    return out;
}

// Both corners are inclusive and are cut to the map, so callers may pass coordinates outside it.
// Equal corners give one pixel, and a start beyond its end gives an empty mask.
BoolMap Square(int w, int h, int x0, int y0, int x1, int y1) {
    BoolMap m(static_cast<std::size_t>(w) * h, 0);
    for (int y = std::max(0, y0); y <= std::min(h - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(w - 1, x1); ++x) m[At(w, x, y)] = 1;
    return m;
}

// The pixel at (4, 3) with radius 2 grows to columns 2..6 and rows 1..5, a full square and not a
// disc. Radius 0 must return the mask as it was.
TEST(ImgMorphologyTest, DilateSinglePixelGivesSquare) {
    BoolMap one = Square(9, 7, 4, 3, 4, 3);
    EXPECT_EQ(Img::Dilate(one, 9, 7, 2), Square(9, 7, 2, 1, 6, 5));
    EXPECT_EQ(Img::Dilate(one, 9, 7, 0), one);
    // Near the corner the square is clipped.
    BoolMap corner = Square(9, 7, 1, 1, 1, 1);
    // From (1, 1) the square would span -1..3 in both directions; the clipped result is 0..3.
    EXPECT_EQ(Img::Dilate(corner, 9, 7, 2), Square(9, 7, 0, 0, 3, 3));
}

// A full mask must survive any radius, even one larger than the map, because the missing pixels
// outside don't count as unset.
TEST(ImgMorphologyTest, ErodeKeepsBorderRegions) {
    const BoolMap all(8 * 6, 1);
    for (int r : {1, 3, 10}) EXPECT_EQ(Img::Erode(all, 8, 6, r), all) << "r = " << r;
    // A band along the left border loses only its inner side.
    EXPECT_EQ(Img::Erode(Square(8, 6, 0, 0, 2, 5), 8, 6, 1), Square(8, 6, 0, 0, 1, 5));
    // The 5 x 5 square 2..6 lies clear of the border, so radius 1 takes one pixel off all four
    // sides and leaves 3..5.
    EXPECT_EQ(Img::Erode(Square(9, 9, 2, 2, 6, 6), 9, 9, 1), Square(9, 9, 3, 3, 5, 5));
    // Radius 3 needs a window 7 pixels wide inside a square of 5, so nothing remains.
    EXPECT_EQ(Img::Erode(Square(9, 9, 2, 2, 6, 6), 9, 9, 3), BoolMap(81, 0));
}

// With no set pixel there is nothing to grow from; the output must still have the full size, with
// zeros.
TEST(ImgMorphologyTest, DilateOfEmptyIsEmpty) {
    EXPECT_EQ(Img::Dilate(BoolMap(30, 0), 6, 5, 2), BoolMap(30, 0));
}

class ImgMorphologyRefTest : public ::testing::TestWithParam<int> {};

// Dilation gets the sparse mask and erosion the dense one. The other way round, even a small
// radius would soon give a nearly full or nearly empty map, which compares little.
TEST_P(ImgMorphologyRefTest, MatchesWindowSearch) {
    const int r = GetParam();
    const int w = 31, h = 23;
    const BoolMap sparse = test::RandomMask(w, h, 6, 0.03);
    const BoolMap dense = test::RandomMask(w, h, 7, 0.9);
    EXPECT_EQ(Img::Dilate(sparse, w, h, r), ReferenceMorph(sparse, w, h, r, true));
    EXPECT_EQ(Img::Erode(dense, w, h, r), ReferenceMorph(dense, w, h, r, false));
}

INSTANTIATE_TEST_SUITE_P(Radii, ImgMorphologyRefTest, ::testing::Values(0, 1, 2, 5),
                         [](const auto& info) { return test::Numbered("R", info.param); });

// ---------------------------------------------------------------- Trimap

TEST(ImgTrimapTest, ThresholdsAreStrict) {
    // Holds values on, just above and away from both thresholds. Radius 0 makes each pixel stand
    // alone, so the result shows the comparisons by themselves.
    const FloatMap alpha = {1.0f, 0.5f, 0.0f, 0.95f, 0.05f, 0.951f, 0.051f};
    const FloatMap out = Img::Trimap(alpha, 7, 1, 0);
    // 0.95 is not above 0.95 and stays in the band, and 0.05 is not above 0.05 and becomes 0.
    // 0.951 and 0.051 pass and give 1 and 0.5.
    const FloatMap expected = {1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 1.0f, 0.5f};
    EXPECT_EQ(out, expected);
}

// The opaque square covers 3..7. Radius 1 shrinks the sure part to 4..6 and grows the possible
// part to 2..8, so the unknown ring between them is two pixels wide.
TEST(ImgTrimapTest, ErodesSureAndDilatesPossible) {
    const int w = 11, h = 11;
    FloatMap alpha(w * h, 0.0f);
    for (int y = 3; y <= 7; ++y)
        for (int x = 3; x <= 7; ++x) alpha[At(w, x, y)] = 1.0f;
    const FloatMap out = Img::Trimap(alpha, w, h, 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool core = x >= 4 && x <= 6 && y >= 4 && y <= 6;
            const bool band = x >= 2 && x <= 8 && y >= 2 && y <= 8;
            // The core lies inside the band, so it has to be tested first; otherwise its pixels
            // would come out as 0.5.
            EXPECT_EQ(out[At(w, x, y)], core ? 1.0f : band ? 0.5f : 0.0f) << x << "," << y;
        }
    }
}

// The trimap is the erosion of "sure" (> 0.95) over the dilation of
// "possible" (> 0.05), squares cut by the edge, on any map and thread count.
TEST(ImgTrimapTest, MatchesErodeAndDilateOfTheThresholds) {
    struct Case {
        int W, H, R;
    };
    const int saved = Par::Threads;
    std::mt19937 rng(7);
    // Includes both threshold values themselves and NaN. A comparison with NaN is false, so such a
    // pixel is neither sure nor possible: it holds back the core around it and doesn't feed the
    // band.
    const float levels[] = {0.0f, 0.03f, 0.05f, 0.5f, 0.95f, 0.97f, 1.0f, std::nanf("")};
    // The radii run from 0 to one that exceeds the whole 9 x 9 map, and the sizes from one pixel
    // to 200 rows.
    for (const Case c : {Case{1, 1, 0}, Case{13, 7, 1}, Case{64, 130, 3}, Case{31, 200, 6}, Case{9, 9, 20},
                         Case{200, 90, 12}}) {
        const std::size_t n = static_cast<std::size_t>(c.W) * c.H;
        FloatMap alpha(n);
        // Clusters, so that both the core and the band survive larger radii.
        for (std::size_t i = 0; i < n; ++i) alpha[i] = levels[(rng() % 23 == 0 ? rng() : i / 97 + i % 3) % 8];
        // Byte masks built with the same strict comparisons; Erode and Dilate then supply the two
        // halves of the expected trimap.
        BoolMap sure(n), possible(n);
        for (std::size_t i = 0; i < n; ++i) {
            sure[i] = alpha[i] > 0.95f ? 1 : 0;
            possible[i] = alpha[i] > 0.05f ? 1 : 0;
        }
        const BoolMap core = Img::Erode(sure, c.W, c.H, c.R);
        const BoolMap band = Img::Dilate(possible, c.W, c.H, c.R);
        // The expected masks are made once, outside this loop, so both worker counts are held to
        // the same answer.
        for (int threads : {1, 4}) {
            Par::Threads = threads;
            const FloatMap out = Img::Trimap(alpha, c.W, c.H, c.R);
            ASSERT_EQ(out.size(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], core[i] ? 1.0f : band[i] ? 0.5f : 0.0f)
                    << c.W << "x" << c.H << " r" << c.R << " threads " << threads << " at " << i;
        }
    }
    Par::Threads = saved;
}

// ---------------------------------------------------------------- GuidedBand

FloatMap ReferenceGuidedBand(const Rgb& g, std::span<const float> p, std::span<const float> tri,
                             int r, std::span<const float> weight, float eps, float confRef) {
    // Fits alpha in the window around each pixel as a linear function of the guide's three
    // colours, averages the coefficients of the windows that cover a pixel, and evaluates the
    // averaged fit there. It works in double and with whole-map boxes, so it is slow but has no
    // running sums to drift.
    const int w = g.Width, h = g.Height;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    // The window mean is clipped at the borders. All statistics go through it, so products and
    // single planes are averaged over the same pixels.
    auto mean = [&](const std::vector<double>& v) { return BruteBox(v, w, h, r); };
    auto product = [&](std::span<const float> a, std::span<const float> b) {
        std::vector<double> v(n);
        // Widened to double before multiplying; the covariances below subtract nearly equal
        // numbers and would lose digits in float.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(a[i]) * b[i];
        return mean(v);
    };
    const auto mR = mean(ToDouble(g.R)), mG = mean(ToDouble(g.G)), mB = mean(ToDouble(g.B));
    const auto mp = mean(ToDouble(p));
    const auto mRp = product(g.R, p), mGp = product(g.G, p), mBp = product(g.B, p);
    // The covariance matrix is symmetric, so six of its nine entries are enough.
    const auto mRR = product(g.R, g.R), mRG = product(g.R, g.G), mRB = product(g.R, g.B);
    const auto mGG = product(g.G, g.G), mGB = product(g.G, g.B), mBB = product(g.B, g.B);
    std::vector<double> aR(n), aG(n), aB(n), b(n), conf(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Covariance of each colour with alpha, as the mean of the product minus the product of
        // the means.
        const double cRp = mRp[i] - mR[i] * mp[i], cGp = mGp[i] - mG[i] * mp[i],
                     cBp = mBp[i] - mB[i] * mp[i];
        // Eps is added on the diagonal only. It keeps the system solvable when the guide is flat:
        // all covariances are then 0 and the determinant is eps cubed, 1e-6 for eps = 0.01. A
        // larger eps pulls the slopes towards 0.
        const double vRR = mRR[i] - mR[i] * mR[i] + eps, vGG = mGG[i] - mG[i] * mG[i] + eps,
                     vBB = mBB[i] - mB[i] * mB[i] + eps;
        const double cRG = mRG[i] - mR[i] * mG[i], cRB = mRB[i] - mR[i] * mB[i],
                     cGB = mGB[i] - mG[i] * mB[i];
        // Solve (Sigma + eps I) a = cov by Cramer's rule, written independently
        // of the cofactor form.
        const double det = vRR * (vGG * vBB - cGB * cGB) - cRG * (cRG * vBB - cGB * cRB) +
                           cRB * (cRG * cGB - vGG * cRB);
        // Determinant of a 3 x 3 matrix given row by row. g2 and h2 carry a suffix because g and h
        // already name the guide and the height.
        auto det3 = [](double a, double b, double c, double d, double e, double f, double g2,
                       double h2, double k) {
            return a * (e * k - f * h2) - b * (d * k - f * g2) + c * (d * h2 - e * g2);
        };
        // Each slope replaces one column of the matrix with the alpha covariances and divides by
        // the common determinant.
        aR[i] = det3(cRp, cRG, cRB, cGp, vGG, cGB, cBp, cGB, vBB) / det;
        aG[i] = det3(vRR, cRp, cRB, cRG, cGp, cGB, cRB, cBp, vBB) / det;
        aB[i] = det3(vRR, cRG, cRp, cRG, vGG, cGp, cRB, cGB, cBp) / det;
        // Chosen so that the fit passes through the window means. With zero slopes it is just the
        // mean alpha of the window.
        b[i] = mp[i] - aR[i] * mR[i] - aG[i] * mG[i] - aB[i] * mB[i];
        // The diagonal entries contain eps three times in all; taking it off leaves the guide's
        // total variance. Rounding can push a flat window slightly below 0, hence the max.
        const double var = std::max(0.0, vRR + vGG + vBB - 3.0 * eps);
        // Confidence rises linearly with the variance and stops at 1: a variance of 0.05 with
        // confRef 0.1 gives 0.5. A reference of 0 or less switches it off, which also avoids the
        // division.
        conf[i] = confRef > 0 ? std::min(1.0, var / confRef) : 1.0;
    }
    // The averaging of coefficients is a second box pass, so a pixel is influenced by input up to
    // 2r away.
    const auto maR = mean(aR), maG = mean(aG), maB = mean(aB), mb = mean(b);
    FloatMap out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Known pixels take the trimap's value and not the input alpha. 0, 0.5 and 1 are exact in
        // float, so the direct comparison is reliable. The alpha of known pixels has still entered
        // the window statistics above.
        if (tri[i] != 0.5f) {
            out[i] = tri[i];
            continue;
        }
        // The fit can overshoot, so the estimate is limited to 0..1 before blending. The input
        // alpha is not clamped.
        const double q =
            std::clamp(maR[i] * g.R[i] + maG[i] * g.G[i] + maB[i] * g.B[i] + mb[i], 0.0, 1.0);
        const double l = (weight.empty() ? 1.0 : weight[i]) * conf[i];
        // Blends the input alpha towards the estimate by l. With p = 0.8, q = 0.4 and l = 0.25 the
        // result is 0.75 * 0.8 + 0.25 * 0.4 = 0.7. At l = 0 the input alpha comes back unchanged.
        out[i] = static_cast<float>(l < 1 ? (1 - l) * p[i] + l * q : q);
    }
    return out;
}

// Draws 0, 1 or 2 and halves it, which gives exactly the three trimap values. Tests compare with
// 0.5f directly and rely on that.
FloatMap RandomTrimap(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    FloatMap t(static_cast<std::size_t>(w) * h);
    for (float& v : t) v = static_cast<float>(rng() % 3) * 0.5f;
    return t;
}

struct GuidedCase {
    std::string Name;
    // Guide variance at which the confidence reaches 1; 0 or less disables the confidence factor.
    float ConfRef;
    // When false, the test passes an empty map, which stands for a weight of 1 at all pixels.
    bool Weighted;
    int R;
};

class ImgGuidedBandRefTest : public ::testing::TestWithParam<GuidedCase> {};

TEST_P(ImgGuidedBandRefTest, MatchesGuidedFilter) {
    const auto& c = GetParam();
    const int w = 23, h = 19;
    const Rgb guide = test::RandomRgb(w, h, 40);
    // Alpha loosely follows the guide so that the fit is not trivial.
    FloatMap alpha = RandomMap(w, h, 43, 0.0f, 0.4f);
    // Adding half of the green plane gives the fit a real slope to find; on pure noise the
    // coefficients would stay close to zero.
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] += 0.5f * guide.G[i];
    const FloatMap tri = RandomTrimap(w, h, 44);
    const FloatMap weight = c.Weighted ? RandomMap(w, h, 45) : FloatMap{};
    const float eps = 0.01f;
    const FloatMap out = Img::GuidedBand(guide, alpha, tri, c.R, weight, eps, c.ConfRef);
    ASSERT_EQ(out.size(), alpha.size());
    EXPECT_TRUE(MapsNear(out, ToDouble(ReferenceGuidedBand(guide, alpha, tri, c.R, weight, eps,
                                                           c.ConfRef)),
                         w, 2e-4));
}

// The negative reference must act like 0. In the last case any window variance of 1e-4 or more
// gives full confidence, so the upper limit of the confidence is exercised.
INSTANTIATE_TEST_SUITE_P(Cases, ImgGuidedBandRefTest,
                         ::testing::Values(GuidedCase{"NoConfidenceNoWeight", 0.0f, false, 2},
                                           GuidedCase{"NegativeConfRefWeighted", -1.0f, true, 2},
                                           GuidedCase{"ConfidenceNoWeight", 0.1f, false, 2},
                                           GuidedCase{"ConfidenceAndWeight", 0.1f, true, 3},
                                           GuidedCase{"ConfidenceSaturates", 1e-4f, false, 1}),
                         CaseName{});

// Wherever the trimap says 0 or 1 that value must appear exactly, even though the random input
// alpha differs from it.
TEST(ImgGuidedBandTest, KnownTrimapPixelsKeepTheirValue) {
    const int w = 20, h = 15;
    const Rgb guide = test::RandomRgb(w, h, 50);
    const FloatMap alpha = RandomMap(w, h, 51);
    const FloatMap tri = RandomTrimap(w, h, 52);
    const FloatMap out = Img::GuidedBand(guide, alpha, tri, 2, {}, 1e-3f, 0.05f);
    for (std::size_t i = 0; i < tri.size(); ++i) {
        if (tri[i] != 0.5f) {
            EXPECT_EQ(out[i], tri[i]) << "index " << i;
        }
    }
}

TEST(ImgGuidedBandTest, BandEstimateIsClamped) {
    // A flat alpha outside 0..1 fits as b = alpha, a = 0; the estimate is clamped.
    const int w = 12, h = 10;
    const Rgb guide = test::RandomRgb(w, h, 53);
    // Marking the whole map unknown makes all pixels go through the estimate.
    const FloatMap tri(w * h, 0.5f);
    for (float level : {1.5f, -0.3f}) {
        const FloatMap alpha(w * h, level);
        // An empty weight and a confRef of 0 give a blend factor of 1, so the output is the
        // clamped estimate alone.
        const FloatMap out = Img::GuidedBand(guide, alpha, tri, 2, {}, 0.01f, 0.0f);
        // Exact equality works because the clamp returns the limit itself: 1.5 becomes 1 and -0.3
        // becomes 0, whatever small rounding error the fit has.
        for (float v : out) ASSERT_EQ(v, level > 1 ? 1.0f : 0.0f) << "alpha " << level;
    }
}

// A zero weight makes the blend factor 0 with or without confidence, so the input must come back
// exactly. The value 1.5 survives because the clamp applies to the estimate, not to the input
// alpha.
TEST(ImgGuidedBandTest, ZeroWeightKeepsInputAlpha) {
    const int w = 14, h = 9;
    const Rgb guide = test::RandomRgb(w, h, 54);
    FloatMap alpha = RandomMap(w, h, 55);
    alpha[3] = 1.5f;  // not clamped on this path
    const FloatMap tri(w * h, 0.5f);
    const FloatMap weight(w * h, 0.0f);
    for (float confRef : {0.0f, 0.1f})
        EXPECT_EQ(Img::GuidedBand(guide, alpha, tri, 2, weight, 0.01f, confRef), alpha);
}

TEST(ImgGuidedBandTest, FlatGuideHasNoConfidence) {
    // No variance in the guide: confidence 0, so the band keeps the input alpha.
    const int w = 14, h = 9;
    Rgb guide(w, h);
    std::fill(guide.R.begin(), guide.R.end(), 0.3f);
    std::fill(guide.G.begin(), guide.G.end(), 0.6f);
    std::fill(guide.B.begin(), guide.B.end(), 0.2f);
    const FloatMap alpha = RandomMap(w, h, 56);
    const FloatMap tri(w * h, 0.5f);
    const FloatMap out = Img::GuidedBand(guide, alpha, tri, 2, {}, 0.01f, 0.5f);
    // Compared with a tolerance, since rounding of the window means can leave a tiny variance and
    // with it a tiny step away from the input.
    EXPECT_TRUE(MapsNear(out, alpha, w, 1e-6));
}

// The streaming kernel against the plain double form, on maps taller than a
// strip of the kernel and bands that start, stop and skip rows: every band
// pixel within 1e-5 of the reference, every other pixel the trimap's value
// exactly, at one and at several threads.
struct GuidedBandCase {
    std::string Name;
    int W, H, R;
    // The trimap: 'r' random, 'u' all unknown, 'k' known only (no band),
    // 's' sparse rows of band (runs of rows apart by less and by more than a
    // window), 'e' band only on the map's edges and around row 64.
    char Band;
    bool Weighted;
    float ConfRef;
};

// Starts from a random trimap and edits it by pattern, so 'r' needs no case of its own and falls
// to the default.
FloatMap BandOf(const GuidedBandCase& c) {
    const int w = c.W, h = c.H;
    FloatMap t = RandomTrimap(w, h, 60);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float& v = t[At(w, x, y)];
            switch (c.Band) {
                case 'u':
                    v = 0.5f;
                    break;
                case 'k':
                    // Unknown pixels become 1, which leaves the kernel no band at all; the output
                    // must then equal the trimap.
                    if (v == 0.5f) v = 1.0f;
                    break;
                case 's':
                    // Keeps unknown pixels in rows 0, 1, 30, 37, 38, 74, 75, 91 and so on, and
                    // clears them elsewhere. With radius 4 the windows of rows 30 and 37 overlap,
                    // while those of rows 1 and 30 don't, so both short and long gaps occur.
                    if (v == 0.5f && !(y % 37 < 2 || y % 61 == 30)) v = 0.0f;
                    break;
                case 'e':
                    // Unknown along the four edges and in rows 63 and 64; the remaining pixels are
                    // 1 in the upper half and 0 in the lower, so band windows see known values of
                    // both kinds.
                    v = (x == 0 || x == w - 1 || y == 0 || y == h - 1 || y == 63 || y == 64) ? 0.5f
                                                                                             : (y < h / 2 ? 1.0f : 0.0f);
                    break;
                default:
                    break;
            }
        }
    }
    return t;
}

class ImgGuidedBandTableTest : public ::testing::TestWithParam<GuidedBandCase> {};

TEST_P(ImgGuidedBandTableTest, MatchesThePlainForm) {
    const GuidedBandCase& c = GetParam();
    const Rgb guide = test::RandomRgb(c.W, c.H, 61);
    FloatMap alpha = RandomMap(c.W, c.H, 62, 0.0f, 0.4f);
    // Here alpha follows the red plane, so the fit has a slope in one guide colour and noise on
    // top.
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] += 0.5f * guide.R[i];
    const FloatMap tri = BandOf(c);
    const FloatMap weight = c.Weighted ? RandomMap(c.W, c.H, 63) : FloatMap{};
    const float eps = 1e-3f;
    // Computed once before the thread loop, as the plain form is the slow part and doesn't change
    // with the worker count.
    const FloatMap ref = ReferenceGuidedBand(guide, alpha, tri, c.R, weight, eps, c.ConfRef);
    const int saved = Par::Threads;
    for (int threads : {1, 3}) {
        Par::Threads = threads;
        const FloatMap out = Img::GuidedBand(guide, alpha, tri, c.R, weight, eps, c.ConfRef);
        ASSERT_EQ(out.size(), tri.size());
        for (std::size_t i = 0; i < tri.size(); ++i) {
            // Known pixels are checked for exact equality first; the comparison below allows a
            // tolerance and would let a small deviation pass.
            if (tri[i] != 0.5f) {
                ASSERT_EQ(out[i], tri[i]) << "threads " << threads << " at " << i;
            }
        }
        EXPECT_TRUE(MapsNear(out, ToDouble(ref), c.W, 1e-5)) << "threads " << threads;
    }
    Par::Threads = saved;
}

// Sizes are chosen around the windows as well as the rows. At width 6 and radius 9 a window covers
// the full width but at most 19 of the 150 rows, so the two directions are clipped differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImgGuidedBandTableTest,
    ::testing::Values(GuidedBandCase{"RandomSmall", 23, 19, 2, 'r', false, 0.0f},
                      GuidedBandCase{"RadiusZero", 17, 90, 0, 'r', true, 0.05f},
                      GuidedBandCase{"RadiusBeyondTheMap", 9, 7, 20, 'r', true, 0.05f},
                      GuidedBandCase{"RadiusBeyondTheWidthOnly", 6, 150, 9, 'r', false, 0.05f},
                      GuidedBandCase{"OneRow", 120, 1, 3, 'r', false, 0.0f},
                      GuidedBandCase{"OneColumn", 1, 130, 3, 'u', true, 0.0f},
                      GuidedBandCase{"NoBand", 40, 150, 4, 'k', true, 0.05f},
                      GuidedBandCase{"AllUnknownOverStrips", 70, 150, 5, 'u', true, 0.05f},
                      GuidedBandCase{"SparseBandRows", 60, 260, 4, 's', false, 0.05f},
                      GuidedBandCase{"SparseBandRowsWideWindow", 50, 200, 17, 's', true, 0.0f},
                      GuidedBandCase{"BandOnEdgesAndAStripSeam", 45, 140, 3, 'e', true, 0.05f}),
    CaseName{});

// ---------------------------------------------------------------- HeadWeight

TEST(ImgHeadWeightTest, FallsOffBelowTheKnee) {
    // With these arguments the weight is 1 down to row 310 and then falls over 200 * 0.35 = 70
    // rows. Row 320 gives 1 - 10 / 70, row 345 gives 0.5 and row 380 reaches 0.
    const int w = 3, h = 400;
    const FloatMap m = Img::HeadWeight(w, h, 100.0f, 200.0f, 0.35f);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(w * h));
    // Returns the first value of a row after checking that the other columns equal it, because the
    // weight depends on the row alone.
    auto row = [&](int y) {
        for (int x = 1; x < w; ++x) EXPECT_EQ(m[At(w, x, y)], m[At(w, 0, y)]) << "row " << y;
        return m[At(w, 0, y)];
    };
    for (int y = 0; y <= 310; ++y) ASSERT_EQ(row(y), 1.0f) << "row " << y;
    EXPECT_FLOAT_EQ(row(345), 0.5f);
    EXPECT_FLOAT_EQ(row(320), 1.0f - 10.0f / 70.0f);
    for (int y = 380; y < h; ++y) ASSERT_EQ(row(y), 0.0f) << "row " << y;
}

// Rows up to 12 lie above the knee and keep 1. Row 13 is 0.9 below it, so with a span of 1 it gets
// 0.1, and row 14 is already past the end. An unraised span of 0.2 would give 0 at row 13.
TEST(ImgHeadWeightTest, SpanIsAtLeastOneRow) {
    // head * k = 0.2 is raised to a span of 1; the knee is 12.1.
    const FloatMap m = Img::HeadWeight(2, 16, 10.0f, 2.0f, 0.1f);
    EXPECT_EQ(m[At(2, 0, 12)], 1.0f);
    EXPECT_NEAR(m[At(2, 0, 13)], 0.1f, 1e-5);
    EXPECT_EQ(m[At(2, 0, 14)], 0.0f);
    EXPECT_EQ(m[At(2, 1, 15)], 0.0f);
}

// ---------------------------------------------------------------- BlurFusion

struct FusionRef {
    // Planes in the order R, G, B, kept in double. F is clamped to 0..1 and B is not.
    std::vector<double> F[3], B[3];
};

FusionRef ReferenceBlurFusion(const Rgb& I, const Rgb& F, const Rgb& B, std::span<const float> a,
                              int r) {
    const int w = I.Width, h = I.Height;
    const std::size_t n = a.size();
    // The box mean of alpha is the total foreground weight in the window, and 1 minus it the
    // background weight. Both are shared by the three channels.
    const auto ma = BruteBox(ToDouble(a), w, h, r);
    const FloatMap* planesI[] = {&I.R, &I.G, &I.B};
    const FloatMap* planesF[] = {&F.R, &F.G, &F.B};
    const FloatMap* planesB[] = {&B.R, &B.G, &B.B};
    FusionRef out;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> fa(n), bb(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Colours are weighted by how much of each layer a pixel shows, so a pixel with alpha
            // 0 adds nothing to the foreground mean and one with alpha 1 nothing to the background
            // mean.
            fa[i] = (*planesF[c])[i] * static_cast<double>(a[i]);
            bb[i] = (*planesB[c])[i] * (1.0 - a[i]);
        }
        const auto mfa = BruteBox(fa, w, h, r), mbb = BruteBox(bb, w, h, r);
        out.F[c].resize(n);
        out.B[c].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Dividing by the mean weight turns the weighted sums back into colours. The 1e-5
            // keeps the divisor above 0 where a window is fully transparent or fully opaque.
            const double f = mfa[i] / (ma[i] + 1e-5), b = mbb[i] / (1 - ma[i] + 1e-5);
            // Moves the smoothed foreground by alpha times the error of the recomposed image. With
            // a = 0.5, f = 0.6, b = 0.2 and an image value of 0.5 the mix is 0.4, the error 0.1
            // and the result 0.65.
            out.F[c][i] =
                std::clamp(f + a[i] * ((*planesI[c])[i] - a[i] * f - (1 - a[i]) * b), 0.0, 1.0);
            out.B[c][i] = b;
        }
    }
    return out;
}

class ImgBlurFusionRefTest : public ::testing::TestWithParam<int> {};

// The sizes are asserted first, because the maps are then compared plane by plane using the width
// w.
TEST_P(ImgBlurFusionRefTest, MatchesOneEstimationStep) {
    const int r = GetParam();
    const int w = 21, h = 17;
    const Rgb I = test::RandomRgb(w, h, 60);
    const Rgb F = test::RandomRgb(w, h, 63);
    const Rgb B = test::RandomRgb(w, h, 66, -0.2f, 1.2f);
    const FloatMap a = RandomMap(w, h, 69, 0.1f, 0.9f);
    const auto ref = ReferenceBlurFusion(I, F, B, a, r);
    const Img::Fusion out = Img::BlurFusion(I, F, B, a, r);
    ASSERT_EQ(out.Foreground.Width, w);
    ASSERT_EQ(out.Foreground.Height, h);
    ASSERT_EQ(out.Background.Width, w);
    ASSERT_EQ(out.Background.Height, h);
    const FloatMap* fg[] = {&out.Foreground.R, &out.Foreground.G, &out.Foreground.B};
    const FloatMap* bg[] = {&out.Background.R, &out.Background.G, &out.Background.B};
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(MapsNear(*fg[c], ref.F[c], w, 1e-5)) << "foreground channel " << c;
        EXPECT_TRUE(MapsNear(*bg[c], ref.B[c], w, 1e-5)) << "background channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Radii, ImgBlurFusionRefTest, ::testing::Values(1, 4, 30),
                         [](const auto& info) { return test::Numbered("R", info.param); });

// Maps of a few hundred rows, radii from 0 to beyond a third of the height:
// every mean must be bit for bit the plain box mean of Img::Box, for any
// worker count.
class ImgBoxSweepTest : public ::testing::TestWithParam<BoxCase> {};

// Expected results are composed from Img::Box, Img::Erode and Img::Dilate in float, with the
// operations in a fixed order, because the comparison at the end is exact. Changing an expression
// in the kernel, even to an algebraically equal one, can therefore fail here.
TEST_P(ImgBoxSweepTest, FusionAndTrimapUsePlainBoxMeans) {
    const auto& c = GetParam();
    const int w = c.W, h = c.H;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const Rgb I = test::RandomRgb(w, h, 80);
    const Rgb F = test::RandomRgb(w, h, 83);
    const Rgb B = test::RandomRgb(w, h, 86, -0.2f, 1.2f);
    // In each stretch of 97 pixels the first 20 are then set to 1, the next 20 to 0, and the other
    // 57 keep their random value.
    FloatMap a = RandomMap(w, h, 89, 0.0f, 1.0f);
    // Some sure and some empty runs, so that the trimap has all three values.
    for (std::size_t i = 0; i < n; ++i)
        if (i % 97 < 40) a[i] = i % 97 < 20 ? 1.0f : 0.0f;
    const FloatMap ma = Img::Box(a, w, h, c.R);
    const FloatMap* planesF[] = {&F.R, &F.G, &F.B};
    const FloatMap* planesB[] = {&B.R, &B.G, &B.B};
    const FloatMap* planesI[] = {&I.R, &I.G, &I.B};
    FloatMap wantF[3], wantB[3];
    for (int k = 0; k < 3; ++k) {
        FloatMap fa(n), bb(n);
        for (std::size_t i = 0; i < n; ++i) {
            fa[i] = (*planesF[k])[i] * a[i];
            bb[i] = (*planesB[k])[i] * (1 - a[i]);
        }
        const FloatMap mfa = Img::Box(fa, w, h, c.R), mbb = Img::Box(bb, w, h, c.R);
        wantF[k].resize(n);
        wantB[k].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The small constant is a float on purpose: a double one would widen the expression
            // and change the last bits.
            const float f1 = mfa[i] / (ma[i] + 1e-5f);
            const float b1 = mbb[i] / (1 - ma[i] + 1e-5f);
            wantF[k][i] = std::clamp(f1 + a[i] * ((*planesI[k])[i] - a[i] * f1 - (1 - a[i]) * b1), 0.0f, 1.0f);
            wantB[k][i] = b1;
        }
    }
    BoolMap sure(n), possible(n);
    for (std::size_t i = 0; i < n; ++i) {
        sure[i] = a[i] > 0.95f ? 1 : 0;
        possible[i] = a[i] > 0.05f ? 1 : 0;
    }
    const BoolMap core = Img::Erode(sure, w, h, c.R), band = Img::Dilate(possible, w, h, c.R);
    FloatMap wantTri(n);
    // The core takes precedence over the band that contains it; what lies outside both is 0.
    for (std::size_t i = 0; i < n; ++i) wantTri[i] = core[i] ? 1.0f : band[i] ? 0.5f : 0.0f;
    for (int threads : {1, 4}) {
        Par::Threads = threads;
        const Img::Fusion out = Img::BlurFusion(I, F, B, a, c.R);
        const FloatMap tri = Img::Trimap(a, w, h, c.R);
        Par::Threads = 1;
        const FloatMap* fg[] = {&out.Foreground.R, &out.Foreground.G, &out.Foreground.B};
        const FloatMap* bg[] = {&out.Background.R, &out.Background.G, &out.Background.B};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(*fg[k], wantF[k]) << "foreground " << k << ", " << threads << " workers";
            EXPECT_EQ(*bg[k], wantB[k]) << "background " << k << ", " << threads << " workers";
        }
        EXPECT_EQ(tri, wantTri) << threads << " workers";
    }
}

// In a map of 129 rows, radius 64 gives a window of exactly 129 rows, so the middle row sees all
// rows and the others are cut. Radius 140 on 333 rows is cut for most rows, at the top, the bottom
// or both.
INSTANTIATE_TEST_SUITE_P(Sizes, ImgBoxSweepTest,
                         ::testing::Values(BoxCase{"ManyRows", 37, 300, 5},
                                           BoxCase{"WideRadius", 29, 333, 140},
                                           BoxCase{"RadiusHalfTheHeight", 70, 129, 64},
                                           BoxCase{"PointRadius", 66, 260, 0},
                                           BoxCase{"OneRow", 90, 1, 3}),
                         CaseName{});

// Kernels run under a ScratchReuse get blocks still full of an earlier
// kernel's values; their results must be those of fresh blocks.
TEST(ImgScratchReuseTest, KeptBlocksDoNotChangeResults) {
    const int w = 41, h = 150;
    const Rgb I = test::RandomRgb(w, h, 90);
    const FloatMap a = RandomMap(w, h, 93);
    const FloatMap tri = RandomTrimap(w, h, 94);
    const FloatMap weight = RandomMap(w, h, 95);
    // Runs kernels of different kinds and radii one after another, so that a block left by one can
    // be handed to the next with unrelated contents. The results are collected in a fixed order
    // and compared as one list.
    auto run = [&] {
        std::vector<FloatMap> out;
        out.push_back(Img::Trimap(a, w, h, 4));
        out.push_back(Img::GuidedBand(I, a, tri, 3, weight, 1e-3f, 0.05f));
        const Rgb fg = Img::BlurFusionTwice(I, a, 20, 3);
        out.insert(out.end(), {fg.R, fg.G, fg.B});
        out.push_back(Img::GuidedBand(I, a, tri, 5, {}, 1e-2f, 0.0f));
        out.push_back(Img::Box(a, w, h, 7));
        return out;
    };
    // The baseline, taken before any ScratchReuse object exists in this test.
    const std::vector<FloatMap> fresh = run();
    for (int threads : {1, 4}) {
        Par::Threads = threads;
        std::vector<FloatMap> reused;
        {
            // Two nested scopes: the inner one ends first, while the outer one is still alive. The
            // results go to a variable declared outside the block, so they outlive both.
            Img::ScratchReuse outer;
            Img::ScratchReuse inner;
            reused = run();
        }
        // Runs once more after both scopes have ended, to show that leaving them has no effect on
        // later calls.
        const std::vector<FloatMap> after = run();
        Par::Threads = 1;
        EXPECT_EQ(reused, fresh) << threads << " workers";
        EXPECT_EQ(after, fresh) << threads << " workers";
    }
}

TEST(ImgBlurFusionTest, OpaqueAlphaGivesTheImageAsForeground) {
    // With alpha 1 the correction step gives f + (I - f) = I, so the smoothed foreground cancels
    // out and the image remains, clamped. The background is weighted by 1 - a = 0, and 0 / 1e-5 is
    // 0.
    const int w = 16, h = 12;
    Rgb I = test::RandomRgb(w, h, 70);
    I.R[5] = 1.3f;   // clamped to 1
    I.G[7] = -0.2f;  // clamped to 0
    const Rgb F = test::RandomRgb(w, h, 73);
    const Rgb B = test::RandomRgb(w, h, 76);
    const FloatMap a(w * h, 1.0f);
    // Copies for the checks at the end that the call left its inputs untouched.
    const Rgb I0 = I, F0 = F, B0 = B;
    const FloatMap a0 = a;

    const Img::Fusion out = Img::BlurFusion(I, F, B, a, 3);

    // The two out-of-range samples set above are clamped in the expected image as well, along with
    // the rest.
    Rgb clamped = I;
    for (auto* plane : {&clamped.R, &clamped.G, &clamped.B})
        for (float& v : *plane) v = std::clamp(v, 0.0f, 1.0f);
    EXPECT_TRUE(test::RgbNear(out.Foreground, clamped, 1e-6));
    // No background shows anywhere, so its estimate is zero.
    EXPECT_TRUE(test::RgbNear(out.Background, Rgb(w, h), 1e-6));
    // Inputs are read only.
    EXPECT_EQ(I, I0);
    EXPECT_EQ(F, F0);
    EXPECT_EQ(B, B0);
    EXPECT_EQ(a, a0);
}

// ---------------------------------------------------------------- Downsample

std::vector<double> ReferenceDownsample(std::span<const float> m, int sw, int sh, int dw, int dh) {
    // Each output pixel covers an sx by sy rectangle of the source, and the value is the mean over
    // that rectangle with partly covered pixels counted in part. From 100 to 30 columns, pixel 0
    // covers 0..3.33: columns 0 to 2 in full and a third of column 3.
    const double sx = static_cast<double>(sw) / dw, sy = static_cast<double>(sh) / dh;
    std::vector<double> out(static_cast<std::size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        const double top = y * sy, bottom = (y + 1) * sy;
        for (int x = 0; x < dw; ++x) {
            const double left = x * sx, right = (x + 1) * sx;
            double sum = 0, weights = 0;
            for (int j = 0; j < sh; ++j) {
                // Length of the overlap between source row j and the covered span. It is zero or
                // negative for rows outside, which are skipped.
                const double wy = std::min(j + 1.0, bottom) - std::max<double>(j, top);
                if (wy <= 0) continue;
                for (int i = 0; i < sw; ++i) {
                    const double wx = std::min(i + 1.0, right) - std::max<double>(i, left);
                    if (wx <= 0) continue;
                    sum += wx * wy * m[At(sw, i, j)];
                    weights += wx * wy;
                }
            }
            // Dividing by the weights actually added, and not by sx * sy, keeps rounding at the
            // span ends from shifting the level of a flat map.
            out[At(dw, x, y)] = sum / weights;
        }
    }
    return out;
}

// A reduction is mild while the target size times 1.5 exceeds the source size; 80 * 1.5 = 120 is
// above 100. The result must then be the bits of ResizeMap.
TEST(ImgDownsampleTest, MildReductionIsBilinear) {
    const FloatMap m = RandomMap(100, 100, 80);
    EXPECT_TRUE(test::BitIdentical<float>(Img::Downsample(m, 100, 100, 80, 80),
                                          Img::ResizeMap(m, 100, 100, 80, 80)));
    // 67 * 1.5 > 100 still counts as mild.
    EXPECT_TRUE(test::BitIdentical<float>(Img::Downsample(m, 100, 100, 67, 90),
                                          Img::ResizeMap(m, 100, 100, 67, 90)));
}

// 50 * 1.5 = 75 is not above 100, so area weights apply. At a scale of exactly 2 the four covered
// pixels count equally, which makes the expected value their plain average.
TEST(ImgDownsampleTest, HalvingAveragesTwoByTwoBlocks) {
    const FloatMap m = RandomMap(100, 100, 81);
    const FloatMap out = Img::Downsample(m, 100, 100, 50, 50);
    ASSERT_EQ(out.size(), 2500u);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 50; ++x) {
            const double sum = static_cast<double>(m[At(100, 2 * x, 2 * y)]) +
                               m[At(100, 2 * x + 1, 2 * y)] + m[At(100, 2 * x, 2 * y + 1)] +
                               m[At(100, 2 * x + 1, 2 * y + 1)];
            ASSERT_FLOAT_EQ(out[At(50, x, y)], static_cast<float>(sum / 4)) << x << "," << y;
        }
    }
}

struct DownsampleCase {
    std::string Name;
    int SrcW, SrcH, DstW, DstH;
};

class ImgDownsampleRefTest : public ::testing::TestWithParam<DownsampleCase> {};

// The reference visits the whole source for each output pixel, which is slow but leaves no index
// range to get wrong.
TEST_P(ImgDownsampleRefTest, MatchesAreaWeights) {
    const auto& c = GetParam();
    const FloatMap m = RandomMap(c.SrcW, c.SrcH, 82);
    const FloatMap out = Img::Downsample(m, c.SrcW, c.SrcH, c.DstW, c.DstH);
    EXPECT_TRUE(MapsNear(out, ReferenceDownsample(m, c.SrcW, c.SrcH, c.DstW, c.DstH), c.DstW, 1e-6));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImgDownsampleRefTest,
    ::testing::Values(DownsampleCase{"Fractional100To30", 100, 100, 30, 30},
                      // 66 * 1.5 = 99 is not above 99: area weights, not bilinear.
                      DownsampleCase{"ThresholdIsStrict", 99, 99, 66, 66},
                      // Mild across but strong down: area weights in both directions.
                      DownsampleCase{"StrongInOneDirection", 100, 100, 80, 40},
                      DownsampleCase{"OddSizes", 97, 61, 13, 11},
                      DownsampleCase{"ToOnePixel", 17, 9, 1, 1}),
    CaseName{});

// ---------------------------------------------------------------- RotateQuarter / ResizeRgb

TEST(ImgRotateQuarterTest, WholeTurnsHandBackThePlanes) {
    // Zero, and four quarter turns either way, all leave the image as it is.
    for (int k : {0, 4, -4}) {
        Rgb img = test::RandomRgb(5, 3, 90);
        const Rgb copy = img;
        // The addresses are read before the move. Finding them again in the result proves that the
        // pixel buffers were handed through and not copied.
        const float* r = img.R.data();
        const float* g = img.G.data();
        const float* b = img.B.data();
        const Rgb out = Img::RotateQuarter(std::move(img), k);
        EXPECT_EQ(out.R.data(), r) << "k = " << k;
        EXPECT_EQ(out.G.data(), g) << "k = " << k;
        EXPECT_EQ(out.B.data(), b) << "k = " << k;
        EXPECT_EQ(out, copy);
    }
}

class ImgRotateQuarterTurnTest : public ::testing::TestWithParam<int> {};

TEST_P(ImgRotateQuarterTurnTest, MovesEveryPixelWhereTheTurnPutsIt) {
    const int k = GetParam();
    // The remainder of a negative number is negative in C++, so 4 is added before taking it again:
    // -1 becomes 3, -3 becomes 1, and 6 becomes 2.
    const int turns = ((k % 4) + 4) % 4;
    const Rgb src = test::RandomRgb(5, 3, 91);
    const int W = 5, H = 3;
    const Rgb out = Img::RotateQuarter(src, k);
    // An odd number of quarter turns swaps the sides. The 5 x 3 image is not square, so a missing
    // swap can't go unnoticed.
    ASSERT_EQ(out.Width, turns % 2 ? H : W);
    ASSERT_EQ(out.Height, turns % 2 ? W : H);
    for (int y = 0; y < out.Height; ++y) {
        for (int x = 0; x < out.Width; ++x) {
            int sx = x, sy = y;
            // For each output pixel, finds the source pixel it came from. One turn is clockwise:
            // output (0, 0) reads source (0, 2), the bottom left corner.
            if (turns == 1) {
                sx = y;
                sy = H - 1 - x;
            } else if (turns == 2) {
                sx = W - 1 - x;
                sy = H - 1 - y;
            } else if (turns == 3) {
                // Three turns amount to one counter-clockwise: output (0, 0) reads source (4, 0),
                // the top right corner.
                sx = W - 1 - y;
                sy = x;
            }
            const std::size_t o = At(out.Width, x, y), s = At(W, sx, sy);
            ASSERT_EQ(out.R[o], src.R[s]) << x << "," << y;
            ASSERT_EQ(out.G[o], src.G[s]) << x << "," << y;
            ASSERT_EQ(out.B[o], src.B[s]) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, ImgRotateQuarterTurnTest, ::testing::Values(1, 2, 3, -1, -3, 6),
                         [](const auto& info) { return test::Numbered("K", info.param); });

// Moves the image through four single turns, with the sides changing from 6 x 4 to 4 x 6 and back
// twice. One turn back must also equal three turns forward.
TEST(ImgRotateQuarterTest, FourTurnsRoundTrip) {
    const Rgb src = test::RandomRgb(6, 4, 92);
    Rgb img = src;
    for (int i = 0; i < 4; ++i) img = Img::RotateQuarter(std::move(img), 1);
    EXPECT_EQ(img, src);
    EXPECT_EQ(Img::RotateQuarter(src, -1), Img::RotateQuarter(src, 3));
}

TEST(ImgResizeRgbTest, EachPlaneIsDownsampled) {
    const Rgb src = test::RandomRgb(60, 45, 93);
    // The first size is a mild reduction, as 50 * 1.5 > 60 and 40 * 1.5 > 45, and goes through the
    // bilinear path; the second is strong and uses area weights.
    for (auto [w, h] : {std::pair{50, 40}, std::pair{19, 14}}) {
        const Rgb out = Img::ResizeRgb(src, w, h);
        ASSERT_EQ(out.Width, w);
        ASSERT_EQ(out.Height, h);
        EXPECT_TRUE(test::BitIdentical<float>(out.R, Img::Downsample(src.R, 60, 45, w, h)));
        EXPECT_TRUE(test::BitIdentical<float>(out.G, Img::Downsample(src.G, 60, 45, w, h)));
        EXPECT_TRUE(test::BitIdentical<float>(out.B, Img::Downsample(src.B, 60, 45, w, h)));
    }
}

// ------------------------------------------------- fused against composed forms
// The kernels that box several planes per sweep must give, bit for bit, what
// the same formulas give over Img::Box maps, on values spread over many
// magnitudes so that any change in the order of the sums shows.

FloatMap SpreadMap(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    // Exponents up to 40 scale a value down to about 1e-12 of its size, far below the precision of
    // a float near 1.
    std::uniform_int_distribution<int> exponent(0, 40);
    FloatMap m(static_cast<std::size_t>(w) * h);
    // One value in three is scaled down by a power of two and the rest stay as drawn, so small and
    // large values sit side by side in any window. All values remain within 0..1.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::ldexp(value(rng), i % 3 == 0 ? -exponent(rng) : 0);
    return m;
}

Rgb SpreadRgb(int w, int h, std::uint32_t seed) {
    Rgb img(w, h);
    // Uses seeds seed to seed + 2, so two images need seeds at least three apart to avoid sharing
    // a plane.
    img.R = SpreadMap(w, h, seed);
    img.G = SpreadMap(w, h, seed + 1);
    img.B = SpreadMap(w, h, seed + 2);
    return img;
}

// One estimation step written over whole Img::Box maps in float. Unlike the double reference above
// it has to keep the kernel's order of operations, because its result is compared bit for bit.
Img::Fusion ComposedBlurFusion(const Rgb& I, const Rgb& F, const Rgb& B, const FloatMap& a, int r) {
    const int w = I.Width, h = I.Height;
    const FloatMap ma = Img::Box(a, w, h, r);
    Img::Fusion out{Rgb(w, h), Rgb(w, h)};
    const FloatMap* pi[] = {&I.R, &I.G, &I.B};
    const FloatMap* pf[] = {&F.R, &F.G, &F.B};
    const FloatMap* pb[] = {&B.R, &B.G, &B.B};
    FloatMap* nf[] = {&out.Foreground.R, &out.Foreground.G, &out.Foreground.B};
    FloatMap* nb[] = {&out.Background.R, &out.Background.G, &out.Background.B};
    for (int c = 0; c < 3; ++c) {
        FloatMap fa(a.size()), ba(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            fa[i] = (*pf[c])[i] * a[i];
            ba[i] = (*pb[c])[i] * (1 - a[i]);
        }
        // Both weighted planes use the same radius as the alpha mean, so numerators and divisors
        // cover the same window.
        const FloatMap mfa = Img::Box(fa, w, h, r), mba = Img::Box(ba, w, h, r);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The background is stored unclamped and before the foreground correction, which
            // leaves it as it is.
            float f1 = mfa[i] / (ma[i] + 1e-5f), b1 = mba[i] / (1 - ma[i] + 1e-5f);
            (*nf[c])[i] = std::clamp(f1 + a[i] * ((*pi[c])[i] - a[i] * f1 - (1 - a[i]) * b1), 0.0f, 1.0f);
            (*nb[c])[i] = b1;
        }
    }
    return out;
}

class ImgFusedKernelTest : public ::testing::TestWithParam<int> {};

TEST_P(ImgFusedKernelTest, TrimapAndBlurFusionEqualTheirComposedForms) {
    const int r = GetParam();
    const int w = 83, h = 71;
    const Rgb guide = SpreadRgb(w, h, 500);
    FloatMap alpha = RandomMap(w, h, 503);
    // Every seventh pixel becomes fully transparent or opaque in turn: index 0 gives 0, 7 gives 1,
    // 14 gives 0. The extremes of the weights are thus mixed with ordinary alphas.
    for (std::size_t i = 0; i < alpha.size(); i += 7) alpha[i] = i % 2 ? 1.0f : 0.0f;

    const FloatMap tri = Img::Trimap(alpha, w, h, r);
    BoolMap sure(alpha.size()), possible(alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        sure[i] = alpha[i] > 0.95f;
        possible[i] = alpha[i] > 0.05f;
    }
    const BoolMap core = Img::Erode(sure, w, h, r), band = Img::Dilate(possible, w, h, r);
    FloatMap triRef(alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) triRef[i] = core[i] ? 1.0f : band[i] ? 0.5f : 0.0f;
    EXPECT_TRUE(test::BitIdentical<float>(tri, triRef));

    const Rgb F = SpreadRgb(w, h, 510);
    const Rgb B = SpreadRgb(w, h, 520);
    const Img::Fusion fused = Img::BlurFusion(guide, F, B, alpha, r);
    const Img::Fusion composed = ComposedBlurFusion(guide, F, B, alpha, r);
    EXPECT_TRUE(test::RgbIdentical(fused.Foreground, composed.Foreground));
    EXPECT_TRUE(test::RgbIdentical(fused.Background, composed.Background));
}

// With a map of 83 x 71, radius 50 gives a window wider than the map, clipped on at least one side
// at all pixels, while radius 0 reduces the boxes to copies.
INSTANTIATE_TEST_SUITE_P(Radii, ImgFusedKernelTest, ::testing::Values(0, 1, 6, 50),
                         [](const auto& info) { return test::Numbered("R", info.param); });

// Both estimation steps at once give the second step's foreground of two
// BlurFusion steps, on maps taller than a strip, radii beyond the map, one
// row or column, at one and at several threads.
struct FusionTwiceCase {
    std::string Name;
    // R1 is the radius of the first estimation step and R2 that of the second.
    int W, H, R1, R2;
};

class ImgBlurFusionTwiceTest : public ::testing::TestWithParam<FusionTwiceCase> {};

TEST_P(ImgBlurFusionTwiceTest, EqualsTwoSteps) {
    const FusionTwiceCase& c = GetParam();
    const Rgb image = SpreadRgb(c.W, c.H, 540);
    FloatMap alpha = RandomMap(c.W, c.H, 543);
    for (std::size_t i = 0; i < alpha.size(); i += 5) alpha[i] = i % 2 ? 1.0f : 0.0f;
    // The first step takes the image itself as the starting guess for foreground and background
    // alike.
    const Img::Fusion first = Img::BlurFusion(image, image, image, alpha, c.R1);
    // The second step refines the first step's estimates against the same image and alpha. Its
    // foreground is the expected value; its background isn't compared.
    const Img::Fusion second = Img::BlurFusion(image, first.Foreground, first.Background, alpha, c.R2);
    const int saved = Par::Threads;
    for (int threads : {1, 3}) {
        Par::Threads = threads;
        // Unlike the single step, the combined form is held to a tolerance here and not to equal
        // bits.
        EXPECT_TRUE(test::RgbNear(Img::BlurFusionTwice(image, alpha, c.R1, c.R2), second.Foreground, 1e-5))
            << "threads " << threads;
    }
    Par::Threads = saved;
}

// Either radius can be zero or exceed the map independently of the other, so the two steps need
// different window clipping within one call.
INSTANTIATE_TEST_SUITE_P(Cases, ImgBlurFusionTwiceTest,
                         ::testing::Values(FusionTwiceCase{"Small", 83, 71, 11, 6},
                                           FusionTwiceCase{"SecondRadiusZero", 30, 140, 7, 0},
                                           FusionTwiceCase{"BothRadiiZero", 20, 20, 0, 0},
                                           FusionTwiceCase{"TallerThanStrips", 40, 300, 30, 3},
                                           FusionTwiceCase{"FirstRadiusBeyondTheMap", 37, 260, 400, 2},
                                           FusionTwiceCase{"SecondRadiusBeyondTheMap", 23, 150, 5, 200},
                                           FusionTwiceCase{"OneColumn", 1, 200, 10, 1},
                                           FusionTwiceCase{"OneRow", 150, 1, 4, 2},
                                           FusionTwiceCase{"WideFirstNarrowSecond", 64, 270, 120, 8}),
                         CaseName{});

TEST(ImgBilinearGridTest, SamplesAsResizeMap) {
    const FloatMap m = SpreadMap(37, 29, 530);
    // The sizes cover enlarging, reducing and no change.
    for (auto [w, h] : {std::pair{101, 77}, std::pair{20, 13}, std::pair{37, 29}}) {
        const BilinearGrid grid(37, 29, w, h);
        FloatMap out(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            // The taps of an output row are fetched once and then serve all its columns. The grid
            // itself holds no pixels; the map's data is passed in per row.
            const BilinearGrid::Taps t = grid.Row(m.data(), y);
            for (int x = 0; x < w; ++x) out[At(w, x, y)] = grid.At(t, x);
        }
        EXPECT_TRUE(test::BitIdentical<float>(out, Img::ResizeMap(m, 37, 29, w, h))) << w << "x" << h;
    }
}

// The same resampling split in two: source rows are first brought to the output width, then
// blended down. Equal bits show that callers may use either way and get the result of ResizeMap.
TEST(ImgBilinearGridTest, RowsResampledAcrossBlendAsResizeMap) {
    const FloatMap m = SpreadMap(37, 29, 531);
    for (auto [w, h] : {std::pair{101, 77}, std::pair{20, 13}, std::pair{37, 29}}) {
        const BilinearGrid grid(37, 29, w, h);
        FloatMap out(static_cast<std::size_t>(w) * h);
        // Buffers of the output width w, not of the source width 37.
        std::vector<float> r0(w), r1(w);
        for (int y = 0; y < h; ++y) {
            const BilinearGrid::Rows src = grid.RowsOf(y);
            // Y0 and Y1 are row numbers in the source, so they are multiplied by the source width
            // to reach the start of the row.
            grid.Across(m.data() + static_cast<std::size_t>(src.Y0) * 37, r0.data());
            grid.Across(m.data() + static_cast<std::size_t>(src.Y1) * 37, r1.data());
            // Wy is the share of the second row, so the order of r0 and r1 matters.
            for (int x = 0; x < w; ++x) out[At(w, x, y)] = BilinearGrid::Down(src.Wy, r0[x], r1[x]);
        }
        EXPECT_TRUE(test::BitIdentical<float>(out, Img::ResizeMap(m, 37, 29, w, h))) << w << "x" << h;
    }
}

TEST(ImgZeroedTest, EveryMapGetsItsZeros) {
    // One map is shorter than the requested 70000, one is empty and one is longer. A plain resize
    // would leave the old ones and twos in place, so the values have to be cleared as well as the
    // size set.
    FloatMap a(3, 1.0f), b, c(100000, 2.0f);
    Img::Zeroed({&a, &b, &c}, 70000);
    for (const FloatMap* m : {&a, &b, &c}) {
        ASSERT_EQ(m->size(), 70000u);
        EXPECT_TRUE(std::all_of(m->begin(), m->end(), [](float v) { return v == 0.0f; }));
    }
}

}  // namespace
}  // namespace selvano
