/*
 * Checks how float colour planes become 8-bit pixels. A table of single values pins down the
 * arithmetic of Rgb::B8: rounding, clamping and non-finite input. The bitmap test then takes B8
 * itself as the expected value, so it shows only channel order, alpha and row layout and depends
 * on the table for the numbers.
 */
#include "core/imaging/rgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging_test_support.h"

namespace selvano {
namespace {

using test::CaseName;

struct B8Case {
    std::string Name;
    float Value;
    int Expected;
};

class RgbB8Test : public ::testing::TestWithParam<B8Case> {};

TEST_P(RgbB8Test, RoundsHalfUpAndClamps) {
    // Both sides are ints so that a failure prints numbers; a std::uint8_t would print as a
    // character.
    EXPECT_EQ(static_cast<int>(Rgb::B8(GetParam().Value)), GetParam().Expected);
}

// JustBelowOne guards the top step: 0.998 * 255 + 0.5 = 254.99, which truncates to 254, so 255 is
// not reached early.
INSTANTIATE_TEST_SUITE_P(
    Values, RgbB8Test,
    ::testing::Values(
        B8Case{"Negative", -0.1f, 0}, B8Case{"Zero", 0.0f, 0}, B8Case{"JustBelowOne", 0.998f, 254},
        B8Case{"One", 1.0f, 255}, B8Case{"AboveOne", 1.5f, 255},
        // 127.5 + 0.5 truncates to 128.
        B8Case{"Half", 0.5f, 128},
        // 0.3 * 255 = 76.5 lands on 77 only through the added half.
        B8Case{"ThreeTenths", 0.3f, 77}, B8Case{"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        // Far outside the int range: must saturate, not wrap.
        B8Case{"Huge", 1e30f, 255}, B8Case{"HugeNegative", -1e30f, 0},
        B8Case{"Infinity", std::numeric_limits<float>::infinity(), 255},
        B8Case{"NegativeInfinity", -std::numeric_limits<float>::infinity(), 0}),
    CaseName{});

TEST(RgbTest, ConstructorAllocatesZeroedPlanes) {
    const Rgb img(5, 3);
    EXPECT_EQ(img.Width, 5);
    EXPECT_EQ(img.Height, 3);
    for (const auto* plane : {&img.R, &img.G, &img.B}) {
        ASSERT_EQ(plane->size(), 15u);
        for (float v : *plane) EXPECT_EQ(v, 0.0f);
    }
}

TEST(RgbTest, ToBitmapIsOpaqueRgbaThroughB8) {
    Rgb img(3, 2);
    // The planes are row-major with three values per row, so index 4, the NaN in B, is pixel (1,
    // 1). Values outside 0..1 show that each channel is clamped on its way into the bitmap.
    img.R = {-0.1f, 0.5f, 1.5f, 0.0f, 1.0f, 0.998f};
    img.G = {0.2f, 0.4f, 0.6f, 0.8f, 0.1f, 0.3f};
    img.B = {1.0f, 0.0f, 0.25f, 0.75f, std::numeric_limits<float>::quiet_NaN(), 2.0f};

    const Bitmap bmp = img.ToBitmap();
    EXPECT_EQ(bmp.Width, 3);
    EXPECT_EQ(bmp.Height, 2);
    EXPECT_EQ(bmp.RowBytes, 12u);
    EXPECT_EQ(bmp.Color, ColorType::Rgba8888);
    EXPECT_EQ(bmp.Alpha, AlphaType::Opaque);
    ASSERT_GE(bmp.Pixels.size(), 24u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const int i = y * 3 + x;
            const std::uint8_t* p = bmp.Row(y) + x * 4;
            EXPECT_EQ(p[0], Rgb::B8(img.R[i])) << "R at " << x << "," << y;
            EXPECT_EQ(p[1], Rgb::B8(img.G[i])) << "G at " << x << "," << y;
            EXPECT_EQ(p[2], Rgb::B8(img.B[i])) << "B at " << x << "," << y;
            EXPECT_EQ(p[3], 255) << "A at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace selvano
