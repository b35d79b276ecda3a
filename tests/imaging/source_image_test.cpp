/*
 * Checks an image held as either 8-bit RGBA or 16-bit RGB through construction, shrinking,
 * sampling, quarter turns and conversion from bitmaps. Small cases carry results worked out by
 * hand, while larger ones are compared with slow, direct reference code written here, so a faster
 * implementation can change freely as long as it agrees. Many tests run on both layouts, because
 * the element type of the buffer alone decides the bit depth and channel count. Downscale and
 * Sample give floats divided by full scale, whereas RotateQuarter and BoxReduce give another image
 * of the same depth.
 */
#include "core/imaging/source_image.h"

#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/base/errors.h"
#include "imaging_test_support.h"

namespace selvano {
namespace {

using test::CaseName;
using test::FullScale;
using test::Px;

// ---------------------------------------------------------------- layouts

TEST(SourceImageTest, EightBitLayout) {
    // Four bytes per pixel: 3 * 2 * 4 = 24. The vector's element type selects the layout, and the
    // accessor of the other layout must then come back empty.
    const SourceImage img(3, 2, PixelVector<std::uint8_t>(24, 7));
    EXPECT_EQ(img.Width(), 3);
    EXPECT_EQ(img.Height(), 2);
    EXPECT_EQ(img.BitDepth(), 8);
    EXPECT_EQ(img.Channels(), 4);
    EXPECT_EQ(img.Rgba8().size(), 24u);
    EXPECT_TRUE(img.Rgb16().empty());
}

TEST(SourceImageTest, SixteenBitLayout) {
    // Three values per pixel and no alpha: 3 * 2 * 3 = 18. The count is in values, not bytes.
    const SourceImage img(3, 2, PixelVector<std::uint16_t>(18, 7));
    EXPECT_EQ(img.BitDepth(), 16);
    EXPECT_EQ(img.Channels(), 3);
    EXPECT_EQ(img.Rgb16().size(), 18u);
    EXPECT_TRUE(img.Rgba8().empty());
}

TEST(SourceImageTest, BufferOneShortIsRejected) {
    // A try block instead of EXPECT_THROW lets the message be checked too. FAIL() returns from the
    // test, so if the short 8-bit buffer is accepted the 16-bit half is not run.
    try {
        SourceImage(3, 2, PixelVector<std::uint8_t>(23));
        FAIL() << "8-bit buffer of 23 bytes for 3x2 accepted";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "buffer too small");
    }
    try {
        SourceImage(3, 2, PixelVector<std::uint16_t>(17));
        FAIL() << "16-bit buffer of 17 values for 3x2 accepted";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "buffer too small");
    }
}

TEST(SourceImageTest, LongerBufferIsAcceptedAndExcessIgnored) {
    // A 2x2 image needs 16 bytes, so five are left over. The last one, index 20, sits where the
    // red of a fifth pixel would be, so reading one pixel too far would change a red value.
    PixelVector<std::uint8_t> px(2 * 2 * 4 + 5, 0);
    px[0] = 51;  // R of (0, 0)
    px.back() = 255;
    const SourceImage img(2, 2, std::move(px));
    EXPECT_EQ(img.Width(), 2);
    // (0.5, 0.5) is the centre of pixel (0, 0), where bilinear weighting gives that pixel the full
    // weight and its neighbours none.
    const auto s = img.Sample(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(s[0], 51.0f / 255.0f);
    // The excess must not leak into any pixel.
    const Rgb down = img.Downscale(1);
    // One block covers all four pixels, with reds 51, 0, 0 and 0, so the mean is 12.75 before
    // scaling to 0..1.
    EXPECT_FLOAT_EQ(down.R[0], 51.0f / 4.0f / 255.0f);

    EXPECT_NO_THROW(SourceImage(2, 2, PixelVector<std::uint16_t>(13)));
}

TEST(SourceImageTest, Megapixels) {
    EXPECT_DOUBLE_EQ(SourceImage(3, 2, PixelVector<std::uint8_t>(24)).Megapixels(), 6e-6);
    EXPECT_DOUBLE_EQ(SourceImage(1, 1, PixelVector<std::uint16_t>(3)).Megapixels(), 1e-6);
}

// ---------------------------------------------------------------- Downscale

// Straightforward block average over blocks that tile the source exactly:
// block x spans columns floor(x * w / ow) to floor((x + 1) * w / ow), computed
// in integers so that no edge is lost to rounding.
Rgb ReferenceDownscale(const SourceImage& src, int maxEdge) {
    const int w = src.Width(), h = src.Height();
    // Capping the scale at 1 means a small image is never enlarged to reach maxEdge.
    const double s = std::min(1.0, static_cast<double>(maxEdge) / std::max(w, h));
    // Under the default rounding mode nearbyint sends ties to the even number, so 2.5 becomes 2
    // and 3.5 becomes 4. The lower bound of 1 keeps a thin side alive: a height of 1 scaled by 0.1
    // would otherwise round to 0.
    const int ow = std::max(1, static_cast<int>(std::nearbyint(w * s)));
    const int oh = std::max(1, static_cast<int>(std::nearbyint(h * s)));
    Rgb out(ow, oh);
    FloatMap* planes[] = {&out.R, &out.G, &out.B};
    for (int y = 0; y < oh; ++y) {
        // The product is formed in 64 bits so that it can't overflow int before the division. Each
        // block ends where the next one starts: for h = 5 and oh = 2 the edges are 0, 2 and 5.
        const int y0 = static_cast<int>(std::int64_t{y} * h / oh);
        const int y1 = static_cast<int>(std::int64_t{y + 1} * h / oh);
        for (int x = 0; x < ow; ++x) {
            const int x0 = static_cast<int>(std::int64_t{x} * w / ow);
            const int x1 = static_cast<int>(std::int64_t{x + 1} * w / ow);
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx) sum += Px(src, xx, yy, c);
                // The divisor can't be zero: the output is never larger than the source, so each
                // block spans at least one row and one column. The sum is a double holding whole
                // numbers, so no precision is lost until this division.
                const double mean = sum / ((y1 - y0) * (x1 - x0));
                (*planes[c])[static_cast<std::size_t>(y) * ow + x] =
                    static_cast<float>(mean) * (1.0f / FullScale(src));
            }
        }
    }
    return out;
}

struct DownscaleSizeCase {
    std::string Name;
    int W, H, MaxEdge;
    int OutW, OutH;
};

class DownscaleSizeTest : public ::testing::TestWithParam<DownscaleSizeCase> {};

TEST_P(DownscaleSizeTest, FitsIntoMaxEdge) {
    const auto& c = GetParam();
    // The pixel values don't matter here, only the output size. The width is widened to size_t
    // first so that the whole byte count is computed in that type.
    const SourceImage img(c.W, c.H, PixelVector<std::uint8_t>(static_cast<std::size_t>(c.W) * c.H * 4));
    EXPECT_DOUBLE_EQ(img.Megapixels(), c.W * static_cast<double>(c.H) / 1e6);
    const Rgb out = img.Downscale(c.MaxEdge);
    EXPECT_EQ(out.Width, c.OutW);
    EXPECT_EQ(out.Height, c.OutH);
    EXPECT_EQ(out.R.size(), static_cast<std::size_t>(c.OutW) * c.OutH);
}

// Camera24Mp shows the short side being rounded, not truncated: the scale is 1600 / 6000, and 4000
// times that is 1066.67, giving 1067. Portrait swaps the sides to show that the longer one sets
// the scale, whichever it is.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DownscaleSizeTest,
    ::testing::Values(DownscaleSizeCase{"Camera24Mp", 6000, 4000, 1600, 1600, 1067},
                      DownscaleSizeCase{"NoEnlargement", 1000, 800, 1600, 1000, 800},
                      DownscaleSizeCase{"Portrait", 4000, 6000, 1600, 1067, 1600},
                      // 10 * 0.5 rounds exactly; 5 * 0.5 = 2.5 and 7 * 0.5 = 3.5 tie to even.
                      DownscaleSizeCase{"TieRoundsDownToEven", 10, 5, 5, 5, 2},
                      DownscaleSizeCase{"TieRoundsUpToEven", 10, 7, 5, 5, 4},
                      DownscaleSizeCase{"ThinSideKeepsOnePixel", 100, 1, 10, 10, 1},
                      DownscaleSizeCase{"FourByOneToOne", 4, 1, 1, 1, 1}),
    CaseName{});

TEST(SourceImageDownscaleTest, FourByOneToOneIsTheMean) {
    // The reds add up to 101, the greens to 6 and the blues to 801, so each mean has a fraction
    // that rounding to whole levels would lose. The alphas 0, 9, 99 and 255 differ so that
    // weighting by alpha would also shift the result.
    PixelVector<std::uint8_t> px = {10, 0, 200, 0, 20, 1, 200, 9, 30, 2, 200, 99, 41, 3, 201, 255};
    const Rgb out = SourceImage(4, 1, std::move(px)).Downscale(1);
    ASSERT_EQ(out.R.size(), 1u);
    EXPECT_FLOAT_EQ(out.R[0], 25.25f / 255.0f);
    EXPECT_FLOAT_EQ(out.G[0], 1.5f / 255.0f);
    EXPECT_FLOAT_EQ(out.B[0], 200.25f / 255.0f);
}

TEST(SourceImageDownscaleTest, NoEnlargementIsAFloatCopy) {
    // The limit of 16 is above the longer side of 10, so the scale stays 1 and each block is a
    // single pixel.
    const SourceImage img = test::Random8(10, 8, 3);
    const Rgb out = img.Downscale(16);
    ASSERT_EQ(out.Width, 10);
    ASSERT_EQ(out.Height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_FLOAT_EQ(out.G[y * 10 + x], Px(img, x, y, 1) / 255.0f) << x << "," << y;
}

TEST(SourceImageDownscaleTest, UnevenBlocksAreWholePixels) {
    // 5 -> 2 columns: blocks are columns {0, 1} and {2, 3, 4}, no fractional weights.
    PixelVector<std::uint16_t> px;
    // Green is twice and blue three times the red, so a mixed-up channel shows. Whole-pixel blocks
    // give reds of (0 + 10) / 2 = 5 and (20 + 30 + 40) / 3 = 30; sharing column 2 between two
    // blocks 2.5 columns wide would make the first one 8.
    for (int v : {0, 10, 20, 30, 40})
        for (int c = 0; c < 3; ++c) px.push_back(static_cast<std::uint16_t>(v * (c + 1)));
    const Rgb out = SourceImage(5, 1, std::move(px)).Downscale(2);
    ASSERT_EQ(out.Width, 2);
    ASSERT_EQ(out.Height, 1);
    EXPECT_FLOAT_EQ(out.R[0], 5.0f / 65535.0f);
    EXPECT_FLOAT_EQ(out.R[1], 30.0f / 65535.0f);
    EXPECT_FLOAT_EQ(out.B[1], 90.0f / 65535.0f);
}

struct DownscaleRefCase {
    std::string Name;
    int W, H, MaxEdge;
    bool Sixteen;
};

class DownscaleReferenceTest : public ::testing::TestWithParam<DownscaleRefCase> {};

TEST_P(DownscaleReferenceTest, MatchesBlockAverage) {
    const auto& c = GetParam();
    const SourceImage img = c.Sixteen ? test::Random16(c.W, c.H, 21) : test::Random8(c.W, c.H, 21);
    const Rgb expected = ReferenceDownscale(img, c.MaxEdge);
    const Rgb out = img.Downscale(c.MaxEdge);
    // The tolerance of 2e-7 leaves room for float rounding only. One 16-bit level is about 1.5e-5,
    // so a mean rounded to a whole level before scaling doesn't pass.
    EXPECT_TRUE(test::RgbNear(out, expected, 2e-7));
}

// In EightBitTallBlocks the output is one pixel wide and two high, so a column total can reach 300
// * 255 = 76500, above the 65535 that a 16-bit counter holds.
INSTANTIATE_TEST_SUITE_P(Images, DownscaleReferenceTest,
                         ::testing::Values(DownscaleRefCase{"EightBitThird", 37, 23, 12, false},
                                           DownscaleRefCase{"EightBitOdd", 101, 67, 40, false},
                                           // Blocks of 300 rows: column sums past 16 bits.
                                           DownscaleRefCase{"EightBitTallBlocks", 9, 600, 2, false},
                                           DownscaleRefCase{"SixteenBitOdd", 97, 131, 50, true},
                                           DownscaleRefCase{"SixteenBitHalf", 64, 48, 32, true},
                                           // 11 * (60 / 22.0) is 29.999999999999996 in double;
                                           // the block edge still falls at column 30.
                                           DownscaleRefCase{"DoubleStepInterior", 60, 7, 22, false},
                                           // 23 * (26 / 23.0) rounds below 26 in double; the
                                           // last column still counts.
                                           DownscaleRefCase{"DoubleStepLastColumn", 26, 5, 23, true}),
                         CaseName{});

// ---------------------------------------------------------------- Sample

std::array<float, 3> ReferenceSample(const SourceImage& img, float x, float y) {
    const int w = img.Width(), h = img.Height();
    // Pixel centres lie at half coordinates, so subtracting 0.5 turns a position into an index
    // with a fraction: x = 2.0 becomes 1.5, half way between columns 1 and 2. Clamping makes
    // positions beyond the outer centres take the edge pixel.
    const float fx = std::clamp(x - 0.5f, 0.0f, static_cast<float>(w - 1));
    const float fy = std::clamp(y - 0.5f, 0.0f, static_cast<float>(h - 1));
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    // On the last column x0 is already w - 1, and the next index would lie outside the image.
    // Repeating the edge column is harmless because its weight wx is 0 there.
    const int x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
    const float wx = fx - x0, wy = fy - y0;
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        // The four weights are products of the two axis fractions and add up to 1, so a flat area
        // keeps its value.
        const float v = (1 - wx) * (1 - wy) * Px(img, x0, y0, c) + wx * (1 - wy) * Px(img, x1, y0, c) +
                        (1 - wx) * wy * Px(img, x0, y1, c) + wx * wy * Px(img, x1, y1, c);
        out[c] = v * (1.0f / FullScale(img));
    }
    return out;
}

void ExpectPixel(const std::array<float, 3>& s, const SourceImage& img, int x, int y) {
    // Only for positions where one pixel carries the full weight. It covers the three colour
    // channels, since a sample has no alpha even when the image does.
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(s[c], Px(img, x, y, c) / FullScale(img)) << "channel " << c;
}

class SampleTest : public ::testing::TestWithParam<bool> {
protected:
    // The 7x5 size has different sides, so swapped axes or limits show up in the edge tests. A
    // true parameter selects the 16-bit layout.
    SourceImage Image() const { return GetParam() ? test::Random16(7, 5, 5) : test::Random8(7, 5, 5); }
};

TEST_P(SampleTest, CornersAndOutsideTakeTheEdge) {
    const SourceImage img = Image();
    // The position (0, 0) is the outer corner of the image, half a pixel before the first centre,
    // so its index of -0.5 is clamped to 0. Likewise (7, 5) gives 6.5 and 4.5, clamped to the last
    // pixel (6, 4).
    ExpectPixel(img.Sample(0, 0), img, 0, 0);
    ExpectPixel(img.Sample(-5, -5), img, 0, 0);
    ExpectPixel(img.Sample(7, 5), img, 6, 4);
    ExpectPixel(img.Sample(100, 100), img, 6, 4);
    // Each axis must be clamped on its own: x is past the right edge while y is above the top,
    // which leaves the top right pixel.
    ExpectPixel(img.Sample(100, -3), img, 6, 0);
}

TEST_P(SampleTest, PixelCentreReturnsThePixel) {
    const SourceImage img = Image();
    ExpectPixel(img.Sample(3.5f, 2.5f), img, 3, 2);
    ExpectPixel(img.Sample(0.5f, 4.5f), img, 0, 4);
}

TEST_P(SampleTest, BilinearBetweenCentres) {
    const SourceImage img = Image();
    // Half way between (1, 2) and (2, 2).
    const auto mid = img.Sample(2.0f, 2.5f);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mid[c], (Px(img, 1, 2, c) + Px(img, 2, 2, c)) / 2.0f / FullScale(img), 1e-6);

    std::mt19937 rng(9);
    // The range reaches past both ends of the 7x5 image on each axis, so the random points mix
    // interior blends with clamped edges. The fixed seed repeats the same points on each run.
    std::uniform_real_distribution<float> dist(-1.0f, 8.0f);
    for (int n = 0; n < 300; ++n) {
        const float x = dist(rng), y = dist(rng);
        const auto got = img.Sample(x, y);
        const auto want = ReferenceSample(img, x, y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-6) << "at " << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Rgb16" : "Rgba8"); });

TEST(SourceImageSampleTest, AlphaIsIgnored) {
    PixelVector<std::uint8_t> px = {100, 100, 100, 0, 200, 200, 200, 255};
    // x = 1.0 is the border between the two pixels, so each counts half and the result is 150.
    // Weighting by alpha would drop the transparent pixel and give 200.
    const auto s = SourceImage(2, 1, std::move(px)).Sample(1.0f, 0.5f);
    EXPECT_FLOAT_EQ(s[0], 150.0f / 255.0f);
}

// ---------------------------------------------------------------- RotateQuarter

struct RotateCase {
    // Turns is written out by hand instead of being computed from K, because the C++ remainder
    // keeps the sign: -1 % 4 is -1, not 3. The test therefore doesn't repeat the reduction it is
    // meant to check.
    std::string Name;
    int K;
    int Turns;  // k reduced to 0..3
};

class SourceRotateTest : public ::testing::TestWithParam<RotateCase> {};

TEST_P(SourceRotateTest, MovesEveryPixelWhereTheTurnPutsIt) {
    const auto& c = GetParam();
    for (bool sixteen : {false, true}) {
        const SourceImage src = sixteen ? test::Random16(5, 3, 31) : test::Random8(5, 3, 31);
        const int W = src.Width(), H = src.Height();
        const SourceImage out = src.RotateQuarter(c.K);
        // An odd number of quarter turns swaps width and height, so the 5x3 source becomes 3x5.
        const bool swap = c.Turns % 2 == 1;
        ASSERT_EQ(out.Width(), swap ? H : W);
        ASSERT_EQ(out.Height(), swap ? W : H);
        ASSERT_EQ(out.BitDepth(), src.BitDepth());
        for (int y = 0; y < out.Height(); ++y) {
            for (int x = 0; x < out.Width(); ++x) {
                // For each output pixel this finds the source pixel that must land there; with no
                // turn it would be the same position.
                int sx = x, sy = y;
                // One turn is clockwise: the output's top left pixel comes from the source's
                // bottom left, (0, H - 1), which is (0, 2) for the 5x3 source.
                if (c.Turns == 1) {
                    sx = y;
                    sy = H - 1 - x;
                } else if (c.Turns == 2) {
                    sx = W - 1 - x;
                    sy = H - 1 - y;
                } else if (c.Turns == 3) {
                    // Three turns equal one counterclockwise: the output's top left pixel comes
                    // from the source's top right, (W - 1, 0), which is (4, 0) here.
                    sx = W - 1 - y;
                    sy = x;
                }
                // Channels() is 4 for the 8-bit image, so alpha has to move along with its colour.
                for (int ch = 0; ch < src.Channels(); ++ch) {
                    const int got = sixteen
                                        ? out.Rgb16()[(y * out.Width() + x) * 3 + ch]
                                        : out.Rgba8()[(y * out.Width() + x) * 4 + ch];
                    const int want = sixteen ? src.Rgb16()[(sy * W + sx) * 3 + ch]
                                             : src.Rgba8()[(sy * W + sx) * 4 + ch];
                    ASSERT_EQ(got, want) << (sixteen ? "16-bit" : "8-bit") << " at " << x << ","
                                         << y << " channel " << ch;
                }
            }
        }
    }
}

// Negative counts turn the other way and larger ones wrap round: -6 is two turns short of -4, or
// two past -8, so it equals 2.
INSTANTIATE_TEST_SUITE_P(Turns, SourceRotateTest,
                         ::testing::Values(RotateCase{"One", 1, 1}, RotateCase{"Two", 2, 2},
                                           RotateCase{"Three", 3, 3},
                                           RotateCase{"MinusOneIsThree", -1, 3},
                                           RotateCase{"MinusThreeIsOne", -3, 1},
                                           RotateCase{"FiveIsOne", 5, 1},
                                           RotateCase{"MinusSixIsTwo", -6, 2}),
                         CaseName{});

TEST(SourceImageRotateTest, WholeTurnsShareThePixels) {
    const SourceImage src = test::Random8(5, 3, 1);
    // Multiples of four, zero and negative ones included, must hand back the same pixel storage
    // instead of a copy.
    for (int k : {0, 4, -4, 8}) {
        const SourceImage out = src.RotateQuarter(k);
        EXPECT_TRUE(out.SharesPixelsWith(src)) << "k = " << k;
        EXPECT_EQ(out.Width(), 5);
        EXPECT_EQ(out.Height(), 3);
    }
    // A half turn keeps the 5x3 size as well, so equal dimensions alone must not lead to sharing.
    EXPECT_FALSE(src.RotateQuarter(2).SharesPixelsWith(src));
}

TEST(SourceImageRotateTest, FourSingleTurnsRoundTrip) {
    for (bool sixteen : {false, true}) {
        const SourceImage src = sixteen ? test::Random16(6, 4, 2) : test::Random8(6, 4, 2);
        SourceImage img = src;
        // The size alternates between 6x4 and 4x6, so later turns start from an image that was
        // itself produced by a turn.
        for (int i = 0; i < 4; ++i) img = img.RotateQuarter(1);
        ASSERT_EQ(img.Width(), 6);
        ASSERT_EQ(img.Height(), 4);
        // Both accessors are compared for both layouts. The one that doesn't match the bit depth
        // is empty on both sides and so compares equal.
        EXPECT_TRUE(std::ranges::equal(img.Rgba8(), src.Rgba8()));
        EXPECT_TRUE(std::ranges::equal(img.Rgb16(), src.Rgb16()));
    }
}

// ---------------------------------------------------------------- BoxReduce

TEST(SourceImageBoxReduceTest, FiveByThreeByTwoDropsTheRemainder) {
    // Blocks: (0,0)-(1,1) and (2,0)-(3,1); column 4 and row 2 must not count.
    PixelVector<std::uint8_t> px(5 * 3 * 4, 255);
    // The buffer starts out filled with 255, so a stray pixel from the remainder would raise a sum
    // clearly. The reds add up to 7 and 101; 7 / 4 = 1.75 is the case that tells truncation from
    // rounding, since 101 / 4 = 25.25 gives 25 either way.
    const int r[2][4] = {{1, 2, 2, 2}, {10, 20, 30, 41}};
    for (int b = 0; b < 2; ++b) {
        // The four positions of block b, upper pair first: for b = 1 these are columns 2, 3, 2, 3
        // on rows 0, 0, 1, 1.
        const int xs[4] = {2 * b, 2 * b + 1, 2 * b, 2 * b + 1};
        const int ys[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            std::uint8_t* p = &px[(ys[i] * 5 + xs[i]) * 4];
            p[0] = static_cast<std::uint8_t>(r[b][i]);
            p[1] = 0;
            p[2] = 100;
            p[3] = 0;  // fully transparent source
        }
    }
    const SourceImage out = SourceImage(5, 3, std::move(px)).BoxReduce(2);
    ASSERT_EQ(out.Width(), 2);
    ASSERT_EQ(out.Height(), 1);
    ASSERT_EQ(out.BitDepth(), 8);
    const auto o = out.Rgba8();
    EXPECT_EQ(o[0], 1);    // 7 / 4 truncated
    EXPECT_EQ(o[4], 25);   // 101 / 4 truncated
    EXPECT_EQ(o[1], 0);
    EXPECT_EQ(o[2], 100);
    EXPECT_EQ(o[3], 255);  // opaque whatever the source alpha
    EXPECT_EQ(o[7], 255);
}

TEST(SourceImageBoxReduceTest, MatchesTruncatedBlockMean) {
    for (bool sixteen : {false, true}) {
        // Small factors, and factors on both sides of 16-bit column totals.
        for (auto [w, h, n] : {std::array{23, 17, 2}, {23, 17, 3}, {23, 17, 5}, {75, 40, 17}, {530, 261, 260}}) {
            // With n = 260 a column of 8-bit values can total 260 * 255 = 66300, just past 65535,
            // while n = 17 stays far below it. Most sizes also leave a remainder, such as 23 / 5 =
            // 4 with three columns over, which must be dropped.
            const SourceImage src = sixteen ? test::Random16(w, h, 4) : test::Random8(w, h, 4);
            const SourceImage out = src.BoxReduce(n);
            ASSERT_EQ(out.Width(), w / n);
            ASSERT_EQ(out.Height(), h / n);
            ASSERT_EQ(out.BitDepth(), src.BitDepth());
            for (int y = 0; y < out.Height(); ++y) {
                for (int x = 0; x < out.Width(); ++x) {
                    for (int c = 0; c < 3; ++c) {
                        // A 260x260 block of 16-bit values can add up to 67600 * 65535, about 4.4
                        // billion, which is more than a 32-bit integer holds.
                        long sum = 0;
                        for (int dy = 0; dy < n; ++dy)
                            for (int dx = 0; dx < n; ++dx) sum += Px(src, x * n + dx, y * n + dy, c);
                        // Integer division drops the fraction, and the comparison is exact: a
                        // result one level too high fails.
                        ASSERT_EQ(Px(out, x, y, c), sum / (n * n))
                            << "n = " << n << " at " << x << "," << y << " channel " << c;
                    }
                    if (!sixteen) {
                        ASSERT_EQ(out.Rgba8()[(y * out.Width() + x) * 4 + 3], 255);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------- bitmaps

Bitmap MakeBitmap(int w, int h, std::size_t rowBytes, ColorType color, AlphaType alpha) {
    // Needs rowBytes of at least w * 4, since each pixel takes four bytes from the start of its
    // row. The color argument only labels the bitmap: the same bytes are written for RGBA and
    // BGRA, so the first byte is red in one and blue in the other.
    Bitmap bmp;
    bmp.Width = w;
    bmp.Height = h;
    bmp.RowBytes = rowBytes;
    bmp.Color = color;
    bmp.Alpha = alpha;
    bmp.Pixels.assign(rowBytes * h, 0xEE);  // padding stays 0xEE
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bmp.Row(y) + x * 4;
            // For the 3x2 bitmaps used here the first three bytes fall into separate ranges, 0 to
            // 21, 50 to 52 and 100 to 101, so a swapped channel can't go unnoticed. Alpha is 255,
            // which makes premultiplied and plain colour the same.
            p[0] = static_cast<std::uint8_t>(10 * x + y);
            p[1] = static_cast<std::uint8_t>(50 + x);
            p[2] = static_cast<std::uint8_t>(100 + y);
            p[3] = 255;
        }
    }
    return bmp;
}

TEST(SourceImageBitmapTest, RgbaWithPaddedRowsIsCopiedTight) {
    for (AlphaType alpha : {AlphaType::Unpremul, AlphaType::Opaque}) {
        // Rows take 20 bytes here, of which the last 8 are padding. In the result the second row
        // must start at byte 12, so a copy that kept the source stride would put padding where
        // pixels belong.
        const Bitmap bmp = MakeBitmap(3, 2, 3 * 4 + 8, ColorType::Rgba8888, alpha);
        const SourceImage img = SourceImage::FromBitmap(bmp);
        ASSERT_EQ(img.Width(), 3);
        ASSERT_EQ(img.Height(), 2);
        ASSERT_EQ(img.BitDepth(), 8);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(img.Rgba8()[(y * 3 + x) * 4 + c], bmp.Row(y)[x * 4 + c])
                        << x << "," << y << " channel " << c;
    }
}

TEST(SourceImageBitmapTest, BgraIsSwizzled) {
    const Bitmap bmp = MakeBitmap(3, 2, 12, ColorType::Bgra8888, AlphaType::Opaque);
    const SourceImage img = SourceImage::FromBitmap(bmp);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t* p = &img.Rgba8()[(y * 3 + x) * 4];
            // Red is the third byte of a BGRA pixel and blue the first; green and alpha stay in
            // place.
            EXPECT_EQ(p[0], bmp.Row(y)[x * 4 + 2]);
            EXPECT_EQ(p[1], bmp.Row(y)[x * 4 + 1]);
            EXPECT_EQ(p[2], bmp.Row(y)[x * 4 + 0]);
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(SourceImageBitmapTest, PremultipliedIsUnpremultiplied) {
    Bitmap bmp(2, 1, ColorType::Rgba8888, AlphaType::Premul);
    // Dividing by alpha gives 64 * 255 / 128 = 127.5, then 63.75 and 31.875, so the checks below
    // allow one level for whichever way the conversion rounds. Alpha itself is carried over
    // unchanged.
    const std::uint8_t px[] = {64, 32, 16, 128, 200, 100, 50, 255};
    std::copy(std::begin(px), std::end(px), bmp.Pixels.begin());
    const SourceImage img = SourceImage::FromBitmap(bmp);
    const auto o = img.Rgba8();
    EXPECT_NEAR(o[0], 128, 1);
    EXPECT_NEAR(o[1], 64, 1);
    EXPECT_NEAR(o[2], 32, 1);
    EXPECT_EQ(o[3], 128);
    // Opaque pixels are unchanged by unpremultiplying.
    EXPECT_EQ(o[4], 200);
    EXPECT_EQ(o[5], 100);
    EXPECT_EQ(o[6], 50);
    EXPECT_EQ(o[7], 255);
}

TEST(SourceImageBitmapTest, ToUnpremulRgbaIsTightUnpremultipliedRgba) {
    Bitmap bmp = MakeBitmap(3, 2, 3 * 4 + 4, ColorType::Bgra8888, AlphaType::Premul);
    // Just the last pixel is made half transparent. Lying in the second row, it is found only if
    // the four padding bytes of the first are skipped, and it needs both the channel swap and the
    // division by alpha.
    std::uint8_t* p = bmp.Row(1) + 2 * 4;  // B, G, R, A
    p[0] = 16;
    p[1] = 32;
    p[2] = 64;
    p[3] = 128;
    // Taken after the pixel is edited, so that the final comparison can reveal a conversion done
    // in place.
    const Bitmap before = bmp;
    const Bitmap out = SourceImage::ToUnpremulRgba(bmp);
    EXPECT_EQ(out.Width, 3);
    EXPECT_EQ(out.Height, 2);
    EXPECT_EQ(out.RowBytes, 12u);
    EXPECT_EQ(out.Color, ColorType::Rgba8888);
    EXPECT_EQ(out.Alpha, AlphaType::Unpremul);
    ASSERT_GE(out.Pixels.size(), 24u);
    const std::uint8_t* o = out.Row(1) + 2 * 4;
    EXPECT_NEAR(o[0], 128, 1);
    EXPECT_NEAR(o[1], 64, 1);
    EXPECT_NEAR(o[2], 32, 1);
    EXPECT_EQ(o[3], 128);
    // Pixel (1, 0) is opaque, so its colours pass the division by alpha unchanged and the swap of
    // red and blue can be checked exactly.
    EXPECT_EQ(out.Row(0)[1 * 4 + 0], bmp.Row(0)[1 * 4 + 2]);
    EXPECT_EQ(out.Row(0)[1 * 4 + 2], bmp.Row(0)[1 * 4 + 0]);
    // The caller's bitmap is left alone.
    EXPECT_EQ(bmp, before);
}

TEST(SourceImageBitmapTest, ToUnpremulRgbaMarksEveryResultUnpremultiplied) {
    // The copy is always declared unpremultiplied, also for an opaque source.
    const Bitmap out =
        SourceImage::ToUnpremulRgba(MakeBitmap(3, 2, 12, ColorType::Bgra8888, AlphaType::Opaque));
    EXPECT_EQ(out.Alpha, AlphaType::Unpremul);
}

}  // namespace
}  // namespace selvano
