// Every kernel must give the same bits whatever the worker budget: chunking
// may change which thread computes a row, never what it computes.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/imaging/img.h"
#include "core/imaging/mask.h"
#include "core/imaging/par.h"
#include "core/imaging/warp.h"
#include "imaging_test_support.h"

namespace selvano {
namespace {

using test::BitIdentical;
using test::RgbIdentical;

::testing::AssertionResult Same(const FloatMap& a, const FloatMap& b) {
    // Equality here means the same bit pattern, not closeness, because a result that shifts in its
    // last digit with the thread count is already a failure.
    return BitIdentical<float>(a, b);
}
::testing::AssertionResult Same(const BoolMap& a, const BoolMap& b) {
    return BitIdentical<std::uint8_t>(a, b);
}
::testing::AssertionResult Same(const Rgb& a, const Rgb& b) { return RgbIdentical(a, b); }
::testing::AssertionResult Same(const Img::Fusion& a, const Img::Fusion& b) {
    // Both layers are checked in turn, and the suffix tells a failing run which of the two
    // differs.
    auto f = RgbIdentical(a.Foreground, b.Foreground);
    if (!f) return f << " (foreground)";
    auto g = RgbIdentical(a.Background, b.Background);
    if (!g) return g << " (background)";
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult Same(const SourceImage& a, const SourceImage& b) {
    // Layout goes first because the pixel buffers alone cannot tell shapes apart: a 2x3 and a 3x2
    // image may hold the same sequence of values.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth())
        return ::testing::AssertionFailure() << "layout differs";
    auto r = BitIdentical<std::uint8_t>(a.Rgba8(), b.Rgba8());
    if (!r) return r;
    return BitIdentical<std::uint16_t>(a.Rgb16(), b.Rgb16());
}
::testing::AssertionResult Same(const Mask::Extent& a, const Mask::Extent& b) {
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X0 << "," << a.Y0 << "," << a.X1 << "," << a.Y1
                                         << ") vs (" << b.X0 << "," << b.Y0 << "," << b.X1 << ","
                                         << b.Y1 << ")";
}

// Bundles the two outputs of Warp::Apply, since ExpectStable compares a single return value and
// would otherwise miss the validity map.
struct Warped {
    Rgb Image;
    FloatMap Validity;
};
::testing::AssertionResult Same(const Warped& a, const Warped& b) {
    auto r = RgbIdentical(a.Image, b.Image);
    if (!r) return r;
    return BitIdentical<float>(a.Validity, b.Validity) << " (validity)";
}

// Fixture for kernels that split their work by Par::Threads. That budget is shared state outside
// the fixture, so it must be back at 1 whenever a test ends. A kernel whose return type is new
// here needs its own Same overload above.
class ThreadsTest : public ::testing::Test {
protected:
    // Unequal sides expose swapped dimensions. The 257 rows divide evenly by neither budget used
    // below: 3 gives 85 rows each with 2 left over, 8 gives 32 each with 1 left over.
    static constexpr int kW = 300;
    static constexpr int kH = 257;

    // Covers the case where a kernel throws and ExpectStable never reaches its own reset; the next
    // test still starts serial.
    void TearDown() override { Par::Threads = 1; }

    // Runs the kernel serially, then with budgets 3 and 8, and compares bits.
    template <class F>
    void ExpectStable(F kernel) {
        // The serial result is the reference. The kernel runs three times in all, so it must start
        // from the same inputs on each call and must not consume or alter what it captures.
        Par::Threads = 1;
        const auto serial = kernel();
        for (int budget : {3, 8}) {
            Par::Threads = budget;
            EXPECT_TRUE(Same(kernel(), serial)) << "budget " << budget;
        }
        Par::Threads = 1;
    }

    // Random values scaled by powers of two down to about 1e-30, in bands of
    // rows and per pixel, so that a running sum restarted at a different row
    // rounds differently.
    static FloatMap WideRangeMap(int w, int h, std::uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::uniform_int_distribution<int> exponent(0, 100);
        FloatMap m(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            // Bands are 20 rows high: rows 0-19 are mixed, 20-39 tiny, 40-59 mixed again, and so
            // on.
            const bool tinyBand = (y / 20) % 2 == 1;
            for (int x = 0; x < w; ++x) {
                // In tiny bands each value is scaled by 2^-100, about 8e-31. In mixed bands
                // columns 0, 3, 6 and so on get a random exponent and the others stay in [0, 1). A
                // float sum near 1 loses such tiny terms entirely, and the rounding residue it
                // carries into a tiny band outweighs the values there, so where a sum starts
                // becomes visible in the bits.
                const int e = tinyBand ? 100 : (x % 3 == 0 ? exponent(rng) : 0);
                m[static_cast<std::size_t>(y) * w + x] = std::ldexp(value(rng), -e);
            }
        }
        return m;
    }

    static FloatMap SoftAlpha(int w, int h) {
        // Opaque in the middle, transparent outside, ramps between, plus noise.
        FloatMap a = test::RandomMap(w, h, 300, -0.1f, 0.1f);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Distance from the centre in units of half the height: 0 in the middle, 1 at the
                // top and bottom edges.
                const float d = std::hypot(x - w / 2.0f, y - h / 2.0f) / (h / 2.0f);
                float& v = a[static_cast<std::size_t>(y) * w + x];
                // Without noise this is 1 up to d = 0.8, 0.6 at d = 1 and 0 from d = 1.3. At
                // 300x257 the left and right edges lie near d = 1.17, so full transparency is
                // reached only towards the corners.
                v = std::clamp(v + (1.3f - d) * 2.0f, 0.0f, 1.0f);
            }
        }
        return a;
    }
};

TEST_F(ThreadsTest, Downscale) {
    const SourceImage s8 = test::Random8(kW, kH, 1);
    const SourceImage s16 = test::Random16(kH, kW, 2);
    ExpectStable([&] { return s8.Downscale(211); });
    ExpectStable([&] { return s16.Downscale(180); });
    // 1000 exceeds both sides of the source, unlike the two calls before it.
    ExpectStable([&] { return s8.Downscale(1000); });
}

TEST_F(ThreadsTest, WarpWithAndWithoutReduction) {
    const SourceImage s8 = test::Random8(kW, kH, 3);
    const SourceImage s16 = test::Random16(241, 199, 4);
    // In the terms of reference::Warp, scales 0.7 and 1.6 are sampled directly, while 2 and 3.3
    // first go through a box reduction by 2 and by 3.
    for (const Affine& t :
         {Affine::RotateScale(12, 0.7).Then(Affine::Translate(10, -5)),
          Affine::RotateScale(-33, 1.6).Then(Affine::Translate(40, 20)),
          Affine::RotateScale(0, 2).Then(Affine::Translate(3.25, 1.5)),
          Affine::RotateScale(50, 3.3).Then(Affine::Translate(150, 10))}) {
        for (const SourceImage* s : {&s8, &s16}) {
            ExpectStable([&] {
                Warped w;
                w.Image = Warp::Apply(*s, 131, 97, w.Validity, t);
                return w;
            });
        }
    }
}

TEST_F(ThreadsTest, RotateQuarter) {
    const SourceImage s8 = test::Random8(kW, kH, 5);
    const SourceImage s16 = test::Random16(131, 97, 6);
    const Rgb rgb = test::RandomRgb(kW, kH, 7);
    // One and three quarter turns swap width and height, so an output row gathers a source column;
    // two turns keep the shape.
    for (int k : {1, 2, 3}) {
        ExpectStable([&] { return s8.RotateQuarter(k); });
        ExpectStable([&] { return s16.RotateQuarter(k); });
        ExpectStable([&] { return Img::RotateQuarter(rgb, k); });
    }
}

TEST_F(ThreadsTest, BoxReduce) {
    const SourceImage s8 = test::Random8(kW, kH, 8);
    const SourceImage s16 = test::Random16(kW, kH, 9);
    // 300 divides by both factors but 257 by neither, leaving 1 row over for 2 and 2 rows over for
    // 3.
    for (int n : {2, 3}) {
        ExpectStable([&] { return s8.BoxReduce(n); });
        ExpectStable([&] { return s16.BoxReduce(n); });
    }
}

TEST_F(ThreadsTest, BoxOverManyMagnitudes) {
    const FloatMap m = WideRangeMap(kW, kH, 10);
    const FloatMap odd = WideRangeMap(131, 97, 11);
    // The radii run from 0 to 300, which is no smaller than any side of either map.
    for (int r : {0, 1, 2, 5, 16, 40, 300}) {
        ExpectStable([&] { return Img::Box(m, kW, kH, r); });
        ExpectStable([&] { return Img::Box(odd, 131, 97, r); });
    }
}

TEST_F(ThreadsTest, Morphology) {
    // Dilation gets mostly clear pixels and erosion mostly set ones. The other way round the
    // output would be nearly uniform and could hide a difference.
    const BoolMap sparse = test::RandomMask(kW, kH, 12, 0.002);
    const BoolMap dense = test::RandomMask(kW, kH, 13, 0.98);
    for (int r : {1, 4, 13}) {
        ExpectStable([&] { return Img::Dilate(sparse, kW, kH, r); });
        ExpectStable([&] { return Img::Erode(dense, kW, kH, r); });
    }
}

TEST_F(ThreadsTest, TrimapAndGuidedBand) {
    const FloatMap alpha = SoftAlpha(kW, kH);
    const Rgb guide = test::RandomRgb(kW, kH, 14);
    const FloatMap weight = test::RandomMap(kW, kH, 15);
    for (int r : {2, 7}) {
        ExpectStable([&] { return Img::Trimap(alpha, kW, kH, r); });
        // ExpectStable has just put the budget back to 1, so this trimap is the serial one and
        // both filter calls below share it.
        const FloatMap tri = Img::Trimap(alpha, kW, kH, r);
        ExpectStable([&] { return Img::GuidedBand(guide, alpha, tri, r, {}, 1e-3f, 0.0f); });
        ExpectStable([&] { return Img::GuidedBand(guide, alpha, tri, r, weight, 1e-4f, 0.02f); });
    }
}

TEST_F(ThreadsTest, HeadWeight) {
    ExpectStable([&] { return Img::HeadWeight(kW, kH, 40.5f, 90.25f, 0.35f); });
}

TEST_F(ThreadsTest, BlurFusion) {
    const Rgb image = test::RandomRgb(kW, kH, 16);
    const Rgb background = test::RandomRgb(kW, kH, 19);
    const FloatMap alpha = SoftAlpha(kW, kH);
    ExpectStable([&] { return Img::BlurFusion(image, image, image, alpha, 30); });
    ExpectStable([&] { return Img::BlurFusion(image, image, background, alpha, 3); });
    ExpectStable([&] { return Img::BlurFusionTwice(image, alpha, 30, 3); });
}

TEST_F(ThreadsTest, Resampling) {
    const FloatMap m = WideRangeMap(kW, kH, 20);
    const Rgb rgb = test::RandomRgb(kW, kH, 21);
    ExpectStable([&] { return Img::ResizeMap(m, kW, kH, 217, 181); });
    ExpectStable([&] { return Img::ResizeMap(m, kW, kH, 513, 401); });
    // Mild (bilinear) and strong (area) reductions.
    ExpectStable([&] { return Img::Downsample(m, kW, kH, 250, 200); });
    ExpectStable([&] { return Img::Downsample(m, kW, kH, 97, 71); });
    ExpectStable([&] { return Img::ResizeRgb(rgb, 250, 200); });
    ExpectStable([&] { return Img::ResizeRgb(rgb, 101, 67); });
    // Zeroed works through plane pointers and returns nothing, so the lambda hands back the planes
    // for comparison.
    ExpectStable([&] {
        Rgb out;
        Img::Zeroed({&out.R, &out.G, &out.B}, static_cast<std::size_t>(kW) * kH);
        return out;
    });
}

TEST_F(ThreadsTest, PolygonAndBounds) {
    std::mt19937 rng(22);
    // Vertices may lie up to 20 pixels outside the mask, so clipping at the borders is exercised
    // too.
    std::uniform_real_distribution<float> xs(-20.0f, kW + 20.0f), ys(-20.0f, kH + 20.0f);
    std::vector<PointF> pts(11);
    for (auto& p : pts) p = {xs(rng), ys(rng)};
    ExpectStable([&] { return Mask::Polygon(kW, kH, pts); });
    const FloatMap base = test::RandomMap(kW, kH, 23, 0.0f, 0.5f);
    ExpectStable([&] {
        // This overload draws into an existing map. Each run needs a fresh copy of base, or later
        // runs would start from an earlier result.
        FloatMap target = base;
        Mask::Polygon(kW, kH, pts, target);
        return target;
    });

    FloatMap sparse(static_cast<std::size_t>(kW) * kH, 0.0f);
    // Two lone pixels far apart in rows 70 and 201: with an even split of rows they fall to
    // different workers, so partial bounds have to be merged. Threshold 0.1 admits both, 0.35 only
    // the 0.4.
    sparse[static_cast<std::size_t>(70) * kW + 13] = 0.4f;
    sparse[static_cast<std::size_t>(201) * kW + 288] = 0.3f;
    ExpectStable([&] { return Mask::Bounds(sparse, kW, kH, 0.1f); });
    ExpectStable([&] { return Mask::Bounds(sparse, kW, kH, 0.35f); });
    ExpectStable([&] { return Mask::Bounds(base, kW, kH, 0.2f); });
}

}  // namespace
}  // namespace selvano
