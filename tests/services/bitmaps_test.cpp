/*
 * Checks that pictures are shrunk by averaging whole f x f blocks and that the results match what
 * plain loops or hand-worked numbers give. Sources come from seeded generators, so a failure
 * repeats from run to run. The expected value is worked out in the test itself, by RefMean for
 * source images and by an inline loop for thumbnails, then compared byte by byte once the output
 * size has been asserted. Blending a float master over a background, and turning a drawn
 * premultiplied BGRA bitmap into plain RGBA, are checked on tiny images with known pixels.
 */
#include "app/services/bitmaps.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "core/base/errors.h"
#include "core/imaging/par.h"

using namespace selvano;

namespace {

// Four bytes a pixel, the alpha byte random too, so a test can tell whether source alpha leaks
// into the output. The size is widened before multiplying, to keep the product out of int
// arithmetic.
SourceImage Random8(int w, int h, unsigned seed) {
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(seed);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    return SourceImage(w, h, std::move(px));
}

// Three samples a pixel and no alpha, unlike the 8-bit source; RefMean therefore steps by 3 here
// and by 4 there.
SourceImage Random16(int w, int h, unsigned seed) {
    PixelVector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 rng(seed);
    for (auto& v : px) v = static_cast<std::uint16_t>(rng());
    return SourceImage(w, h, std::move(px));
}

// Straightforward per-pixel mean, the oracle of the box reduction.
std::uint8_t RefMean(const SourceImage& s, int ox, int oy, int f, int c) {
    unsigned sum = 0;
    for (int y = oy * f; y < oy * f + f; ++y)
        for (int x = ox * f; x < ox * f + f; ++x) {
            std::size_t p = static_cast<std::size_t>(y) * s.Width() + x;
            // A 16-bit sample is cut to 8 bits before it is summed, and the order shows in the
            // result: samples 255, 255, 257, 257 give 0 + 0 + 1 + 1 = 2, and 2 / 4 = 0, whereas
            // averaging first gives 256 and then 1.
            sum += s.BitDepth() == 16 ? s.Rgb16()[p * 3 + c] / 256 : s.Rgba8()[p * 4 + c];
        }
    // Truncates rather than rounds. The largest block used here, 301 x 301 at 255, sums to
    // 23,103,255, well within unsigned.
    return static_cast<std::uint8_t>(sum / (f * f));
}

struct FactorCase {
    const char* name;
    int larger, maxSide, factor;
};

class BitmapsFactor : public ::testing::TestWithParam<FactorCase> {};

// The factor is the smallest whose truncated quotient is within the limit: 7201 / 3 = 2400 fits,
// but 7203 / 3 = 2401 does not and needs 4. A side already within the limit gives 1, so nothing is
// enlarged.
TEST_P(BitmapsFactor, SmallestThatFits) {
    EXPECT_EQ(Bitmaps::FitFactor(GetParam().larger, GetParam().maxSide), GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BitmapsFactor,
                         ::testing::Values(FactorCase{"Camera", 6000, 2400, 3}, FactorCase{"OneOver", 4801, 2400, 2},
                                           FactorCase{"Exact", 2400, 2400, 1}, FactorCase{"Double", 4800, 2400, 2},
                                           FactorCase{"TruncationFits", 7201, 2400, 3},
                                           FactorCase{"TruncationMisses", 7203, 2400, 4},
                                           FactorCase{"Small", 100, 2400, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Factors on both sides of the quotient table (areas up to 256) and of the
// 16-bit column totals (up to 257 rows), with columns left over at the edge.
TEST(BitmapsFromSource, AveragesBlocksOf8And16BitSources) {
    struct Case {
        int w, h, maxSide, factor;
    };
    // Each factor follows from the longer side: 70 / 10 = 7 is over 6, 70 / 11 = 6 fits. Areas 121
    // and 324 lie on either side of 256, and 301 rows of 255 total 76,755, more than 16 bits hold.
    // In 31 x 20 by 3, column 30 and rows 18 and 19 belong to no whole block and are dropped.
    for (const Case& k : {Case{31, 20, 10, 3}, Case{41, 23, 20, 2}, Case{70, 40, 6, 11}, Case{70, 40, 3, 18},
                          Case{600, 600, 1, 301}}) {
        for (const SourceImage& src : {Random8(k.w, k.h, 1), Random16(k.w, k.h, 2)}) {
            SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " f" + std::to_string(k.factor) + " " +
                         std::to_string(src.BitDepth()) + " bit");
            ScaledBitmap out = Bitmaps::FromSource(src, k.maxSide);
            ASSERT_EQ(out.Image.Width, k.w / k.factor);
            ASSERT_EQ(out.Image.Height, k.h / k.factor);
            // The scale is the exact reciprocal of the factor, not the ratio of the sizes: 31 wide
            // becomes 10, yet the scale is 1/3 and not 10/31.
            EXPECT_DOUBLE_EQ(out.Scale, 1.0 / k.factor);
            for (int y = 0; y < out.Image.Height; ++y)
                for (int x = 0; x < out.Image.Width; ++x) {
                    const std::uint8_t* p = out.Image.Row(y) + x * 4;
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], RefMean(src, x, y, k.factor, c)) << x << "," << y;
                    // Output is opaque for both depths, even though the 8-bit source carries
                    // random alpha.
                    ASSERT_EQ(p[3], 255);
                }
        }
    }
}

TEST(BitmapsFromSource, WithinLimitKeepsSizeAndPixelsButDropsAlpha) {
    SourceImage src = Random8(40, 30, 3);
    ScaledBitmap out = Bitmaps::FromSource(src, 2400);
    ASSERT_EQ(out.Image.Width, 40);
    ASSERT_EQ(out.Image.Height, 30);
    EXPECT_EQ(out.Scale, 1.0);
    // One flat index serves both buffers because source and output hold four bytes a pixel in the
    // same order; i % 4 == 3 picks out the alpha byte.
    for (std::size_t i = 0; i < src.Rgba8().size(); ++i)
        ASSERT_EQ(out.Image.Pixels[i], i % 4 == 3 ? 255 : src.Rgba8()[i]);
    // A limit of 0 could be met by no factor that leaves a picture, so it is refused with an
    // error.
    EXPECT_THROW(Bitmaps::FromSource(src, 0), ArgumentError);
}

TEST(BitmapsFromSource, ParallelEqualsSerial) {
    SourceImage src = Random8(1500, 1000, 4);
    // The thread count is shared state outside this test, so it is put back once both runs are
    // done.
    int saved = Par::Threads;
    Par::Threads = 1;
    ScaledBitmap serial = Bitmaps::FromSource(src, 600);
    Par::Threads = 4;
    ScaledBitmap parallel = Bitmaps::FromSource(src, 600);
    Par::Threads = saved;
    // 1500 / 2 = 750 is over 600, so the factor is 3; 1000 / 3 = 333 leaves one row over, which
    // both runs must drop alike.
    EXPECT_EQ(serial.Image.Width, 500);
    EXPECT_EQ(serial.Image.Height, 333);
    EXPECT_EQ(serial.Image, parallel.Image);
}

// A 4 x 2 master with limit 2 gives factor 2, so the output is two pixels, each the mean of one 2
// x 2 block. Alpha is stored row by row, so entries 0, 1, 4 and 5 belong to the left block.
TEST(BitmapsFromMaster, BlendsOverBackground) {
    Rgb master(4, 2);
    std::vector<float> alpha(8);
    const float colour[3] = {0.9f, 0.2f, 0.4f};
    const std::array<float, 3> bg{0.1f, 0.7f, 1.0f};
    for (int i = 0; i < 8; ++i) {
        master.R[i] = colour[0];
        master.G[i] = colour[1];
        master.B[i] = colour[2];
    }
    alpha = {0, 0, 1, 1, 0, 0, 1, 1};
    // Left block all background, right block all master colour.
    ScaledBitmap out = Bitmaps::FromMaster(master, alpha, 2, bg);
    ASSERT_EQ(out.Image.Width, 2);
    ASSERT_EQ(out.Image.Height, 1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out.Image.Row(0)[c], Rgb::B8(bg[c])) << c;
        EXPECT_EQ(out.Image.Row(0)[4 + c], Rgb::B8(colour[c])) << c;
    }
    EXPECT_EQ(out.Image.Row(0)[3], 255);

    // Half coverage on the left mixes the red channel to 0.5 * 0.9 + 0.5 * 0.1 = 0.5. Zero
    // coverage on the right must hide the master's colour entirely.
    alpha = {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0};
    out = Bitmaps::FromMaster(master, alpha, 2, bg);
    EXPECT_EQ(out.Image.Row(0)[0], Rgb::B8(0.5f * 0.9f + 0.5f * 0.1f));
    EXPECT_EQ(out.Image.Row(0)[4], Rgb::B8(bg[0]));

    // Seven alpha values cannot cover eight pixels; the mismatch must be refused.
    alpha.resize(7);
    EXPECT_THROW(Bitmaps::FromMaster(master, alpha, 2, bg), ArgumentError);
}

TEST(BitmapsThumb, SizesAndMeans) {
    Bitmap big(2000, 1333);
    // The factor is 2000 / 220 rounded up, 10, giving 200 x 133; 9 would leave 222 columns, over
    // the limit.
    EXPECT_EQ(Bitmaps::Thumb(big, 220).Width, 200);
    EXPECT_EQ(Bitmaps::Thumb(big, 220).Height, 133);

    Bitmap small(3, 2);
    // The 24 bytes run from 0 to 230, so none wraps and each expected mean can be worked by hand.
    for (std::size_t i = 0; i < small.Pixels.size(); ++i) small.Pixels[i] = static_cast<std::uint8_t>(i * 10);
    Bitmap same = Bitmaps::Thumb(small, 3);
    EXPECT_EQ(same.Width, 3);
    EXPECT_EQ(same.Row(1)[4], small.Row(1)[4]);
    // The source byte here is 190: alpha becomes 255 even when the size does not change.
    EXPECT_EQ(same.Row(1)[7], 255);

    Bitmap halved = Bitmaps::Thumb(small, 2);  // ceil(1.5): f = 2
    ASSERT_EQ(halved.Width, 1);
    ASSERT_EQ(halved.Height, 1);
    // Red of the left 2 x 2 block, mean 80; the third column fills no block and is left out.
    EXPECT_EQ(halved.Row(0)[0], (0 + 40 + 120 + 160) / 4);

    // 2 / 3 would give no rows, so the height is held at 1 and the sum is divided by the 6 pixels
    // present: 600 / 6 = 100, where dividing by 9 would give 66.
    Bitmap thin = Bitmaps::Thumb(small, 1);  // f = 3, taller than the 2 rows
    ASSERT_EQ(thin.Width, 1);
    ASSERT_EQ(thin.Height, 1);
    // Mean of the existing 3 x 2 block for red: 0, 40, 80, 120, 160, 200.
    EXPECT_EQ(thin.Row(0)[0], 100);
}

// Whole blocks of any factor against a per-pixel mean, as the card pictures
// of display images are made.
TEST(BitmapsThumb, BlocksOfEveryFactorAreTruncatedMeans) {
    for (const auto& [w, h, side] : {std::tuple{2000, 1333, 220}, {37, 23, 5}, {401, 97, 200}, {64, 64, 2}}) {
        Bitmap b(w, h);
        std::uint32_t seed = 12345;
        // The multiplication wraps modulo 2^32 by design. The shift takes high bits because the
        // low bits of such a generator repeat after short periods.
        for (auto& v : b.Pixels) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
        const Bitmap t = Bitmaps::Thumb(b, side);
        // Rounding up is stricter than FitFactor's truncated quotient: 401 into 200 takes factor 3
        // here, although 401 / 2 = 200 would fit by the other rule.
        const int f = static_cast<int>(std::ceil(static_cast<double>(std::max(w, h)) / side));
        ASSERT_EQ(t.Width, w / f);
        ASSERT_EQ(t.Height, h / f);
        // Mismatches are counted and reported once per size, so a broken reduction does not print
        // a failure for each byte.
        int wrong = 0;
        for (int y = 0; y < t.Height; ++y)
            for (int x = 0; x < t.Width; ++x)
                for (int c = 0; c < 4; ++c) {
                    unsigned sum = 0;
                    for (int sy = y * f; sy < (y + 1) * f; ++sy)
                        for (int sx = x * f; sx < (x + 1) * f; ++sx) sum += b.Row(sy)[sx * 4 + c];
                    const unsigned want = c == 3 ? 255 : sum / static_cast<unsigned>(f * f);
                    if (t.Row(y)[x * 4 + c] != want) ++wrong;
                }
        EXPECT_EQ(wrong, 0) << w << "x" << h << " into " << side;
    }
}

// Colour is divided by alpha and rounded: 60 * 255 / 128 = 119.5 becomes 120, and 20 becomes 40
// from 39.8. Blue and red then change places. The opaque second pixel shows the reordering alone.
TEST(BitmapsFromDrawing, UnpremultipliesAndReordersBytes) {
    Bitmap drawn(2, 1, ColorType::Bgra8888, AlphaType::Premul);
    const std::uint8_t px[8] = {20, 40, 60, 128, 1, 2, 3, 255};
    std::copy(px, px + 8, drawn.Pixels.begin());
    Bitmap out = Bitmaps::FromDrawing(drawn);
    EXPECT_EQ(out.Color, ColorType::Rgba8888);
    EXPECT_EQ(out.Alpha, AlphaType::Unpremul);
    const std::uint8_t want[8] = {120, 80, 40, 128, 3, 2, 1, 255};
    EXPECT_TRUE(std::equal(want, want + 8, out.Pixels.begin()));
}

}  // namespace
