// The area-weighted reductions (Downsample, ResizeRgb, ResizeRgbAlpha) run
// four output pixels per vector; each must equal the one-pixel-at-a-time form
// bit for bit, on values over many magnitudes with a few negative, zero,
// infinite and NaN samples, at widths that leave a partial group of four.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "tests/imaging/area_reduce_reference.h"
#include "tests/imaging/imaging_test_support.h"

namespace selvano {
namespace {

// Fills a map from the seed with values in 0 to 1, where every third one is scaled down by a power
// of two between 2^0 and 2^-40, so that sums mix magnitudes and a changed order of additions can
// show in the last bits. With special set, index 13 and every 211th after it are overwritten from
// a cycle of six odd values.
FloatMap Spread(int w, int h, std::uint32_t seed, bool special) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(0, 40);
    FloatMap m(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::ldexp(value(rng), i % 3 == 0 ? -exponent(rng) : 0);
    if (special) {
        const float odd[] = {-0.0f, -0.75f, 0.0f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 3.5f};
        for (std::size_t i = 13, k = 0; i < m.size(); i += 211, ++k) m[i] = odd[k % std::size(odd)];
    }
    return m;
}

struct AreaCase {
    const char* Name;
    int SrcW, SrcH, DstW, DstH;
    bool Special;
};

class AreaReduceTest : public ::testing::TestWithParam<AreaCase> {
protected:
    // Par::Threads is shared by the whole program and the test leaves it at 4. Resetting it here
    // also covers a body that an ASSERT ended early.
    void TearDown() override { Par::Threads = 1; }
};

TEST_P(AreaReduceTest, EqualsOnePixelAtATime) {
    const AreaCase& c = GetParam();
    Rgb src(c.SrcW, c.SrcH);
    src.R = Spread(c.SrcW, c.SrcH, 31, c.Special);
    // G and alpha get no special values, so a NaN or infinity spilling over from R or B would show
    // there.
    src.G = Spread(c.SrcW, c.SrcH, 32, false);
    src.B = Spread(c.SrcW, c.SrcH, 33, c.Special);
    const FloatMap alpha = Spread(c.SrcW, c.SrcH, 34, false);
    const FloatMap expected[4] = {test::ReferenceAreaReduce(src.R, c.SrcW, c.SrcH, c.DstW, c.DstH),
                                  test::ReferenceAreaReduce(src.G, c.SrcW, c.SrcH, c.DstW, c.DstH),
                                  test::ReferenceAreaReduce(src.B, c.SrcW, c.SrcH, c.DstW, c.DstH),
                                  test::ReferenceAreaReduce(alpha, c.SrcW, c.SrcH, c.DstW, c.DstH)};
    // The expected maps are computed once, outside the loop, so both thread counts must produce
    // the same bits.
    for (int threads : {1, 4}) {
        Par::Threads = threads;
        SCOPED_TRACE(threads);
        EXPECT_TRUE(test::BitIdentical<float>(Img::Downsample(src.R, c.SrcW, c.SrcH, c.DstW, c.DstH), expected[0]));
        const Rgb rgb = Img::ResizeRgb(src, c.DstW, c.DstH);
        EXPECT_TRUE(test::BitIdentical<float>(rgb.G, expected[1]));
        Rgb fused;
        FloatMap fusedAlpha;
        Img::ResizeRgbAlpha(src, alpha, c.DstW, c.DstH, fused, fusedAlpha);
        ASSERT_EQ(fused.Width, c.DstW);
        ASSERT_EQ(fused.Height, c.DstH);
        // Ties all three fused planes to ResizeRgb. Since R and B are then checked against the
        // reference, the separate call's R and B are covered as well.
        EXPECT_TRUE(test::RgbIdentical(fused, rgb));
        EXPECT_TRUE(test::BitIdentical<float>(fused.R, expected[0]));
        EXPECT_TRUE(test::BitIdentical<float>(fused.B, expected[2]));
        EXPECT_TRUE(test::BitIdentical<float>(fusedAlpha, expected[3]));
    }
}

// Width modulo four decides the leftover group: 357 leaves one pixel, 30 leaves two, 100 leaves
// none, and 3 never fills a group.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AreaReduceTest,
    ::testing::Values(AreaCase{"ComposePrescale", 613, 781, 357, 455, false},
                      AreaCase{"ComposePrescaleSpecialValues", 613, 781, 357, 455, true},
                      AreaCase{"Halving", 200, 160, 100, 80, true},
                      AreaCase{"Fractional", 100, 100, 30, 30, false},
                      AreaCase{"StrongInOneDirection", 100, 100, 80, 40, true},
                      AreaCase{"OddSizes", 97, 61, 13, 11, true},
                      AreaCase{"NarrowerThanALaneGroup", 50, 40, 3, 10, true},
                      AreaCase{"ToOnePixel", 17, 9, 1, 1, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The shrink here is only 60/50 = 1.2 by 45/40 = 1.125, and the fused call must still equal the
// two separate ones bit for bit.
TEST(AreaReduceMildTest, FusedFormFallsBackToBilinearLikeTheSeparateCalls) {
    const Rgb src = test::RandomRgb(60, 45, 95);
    const FloatMap alpha = test::RandomMap(60, 45, 99);
    Rgb fused;
    FloatMap fusedAlpha;
    Img::ResizeRgbAlpha(src, alpha, 50, 40, fused, fusedAlpha);
    EXPECT_TRUE(test::RgbIdentical(fused, Img::ResizeRgb(src, 50, 40)));
    EXPECT_TRUE(test::BitIdentical<float>(fusedAlpha, Img::Downsample(alpha, 60, 45, 50, 40)));
    // 100 alpha values are far fewer than the 60 x 45 = 2700 the source needs.
    EXPECT_THROW(Img::ResizeRgbAlpha(src, std::span<const float>(alpha).first(100), 20, 15, fused, fusedAlpha),
                 ArgumentError);
}

}  // namespace
}  // namespace selvano
