#include "core/imaging/srgb.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace selvano {
namespace {

double ExactDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST(SrgbTest, ToLinearEdges) {
    EXPECT_EQ(Srgb::ToLinear(0.0f), 0.0f);
    EXPECT_EQ(Srgb::ToLinear(-0.5f), 0.0f);
    EXPECT_EQ(Srgb::ToLinear(1.0f), 1.0f);
    // Just above 1 is treated as 1 exactly, not extrapolated.
    EXPECT_EQ(Srgb::ToLinear(1.00005f), 1.0f);
    // Further out the exact curve continues past 1.
    EXPECT_FLOAT_EQ(Srgb::ToLinear(1.5f), static_cast<float>(std::pow((1.5 + 0.055) / 1.055, 2.4)));
    EXPECT_FLOAT_EQ(Srgb::ToLinear(1.0002f),
                    static_cast<float>(std::pow((1.0002f + 0.055) / 1.055, 2.4)));
    EXPECT_GT(Srgb::ToLinear(1.0002f), 1.0f);
}

TEST(SrgbTest, ToLinearHitsTableEntriesExactly) {
    // i / 4096 falls on a table entry, so no interpolation happens.
    for (int i : {1, 100, 165, 166, 2048, 4000, 4095}) {
        const float x = static_cast<float>(i) / 4096.0f;
        EXPECT_EQ(Srgb::ToLinear(x), static_cast<float>(ExactDecode(i / 4096.0))) << "entry " << i;
    }
}

TEST(SrgbTest, ToLinearFollowsTheCurveBetweenEntries) {
    // Interpolation error of a 4096-step table is ~1e-8; an off-by-one table
    // step or a missing entry would show as ~1e-4.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int n = 0; n < 2000; ++n) {
        const float x = dist(rng);
        EXPECT_NEAR(Srgb::ToLinear(x), ExactDecode(x), 2e-6) << "x = " << x;
    }
}

TEST(SrgbTest, EncodeExactBranches) {
    EXPECT_FLOAT_EQ(Srgb::EncodeExact(0.002f), 12.92f * 0.002f);
    EXPECT_EQ(Srgb::EncodeExact(0.0f), 0.0f);
    for (float x : {0.01f, 0.18f, 0.5f, 0.9f}) {
        EXPECT_FLOAT_EQ(Srgb::EncodeExact(x),
                        static_cast<float>(1.055 * std::pow(static_cast<double>(x),
                                                            0.4166666666666667) -
                                           0.055))
            << "x = " << x;
    }
}

// Every float from just below 1 up to just above 8 (the fast range and its
// edges) encodes as the plain double power does, bit for bit.
TEST(SrgbTest, EncodeExactMatchesThePowerOnEveryFloatAboveOne) {
    const std::uint32_t from = std::bit_cast<std::uint32_t>(1.0f) - 16;
    const std::uint32_t to = std::bit_cast<std::uint32_t>(8.0f) + 16;
    constexpr int parts = 8;
    std::array<std::uint32_t, parts> wrong{};
    std::array<float, parts> first{};
    std::vector<std::thread> threads;
    for (int k = 0; k < parts; ++k)
        threads.emplace_back([&, k] {
            for (std::uint32_t b = from + k; b < to; b += parts) {
                const float x = std::bit_cast<float>(b);
                const float exact = static_cast<float>(
                    1.055 * std::pow(static_cast<double>(x), 0.4166666666666667) - 0.055);
                if (std::bit_cast<std::uint32_t>(Srgb::EncodeExact(x)) != std::bit_cast<std::uint32_t>(exact) &&
                    wrong[k]++ == 0)
                    first[k] = x;
            }
        });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < parts; ++k) EXPECT_EQ(wrong[k], 0u) << "first at x = " << first[k];
}

TEST(SrgbTest, ToSrgbEdges) {
    EXPECT_EQ(Srgb::ToSrgb(0.0f), 0.0f);
    EXPECT_EQ(Srgb::ToSrgb(-1.0f), 0.0f);
    // 1 goes through EncodeExact; computed in double the offsets cancel to 1.
    EXPECT_EQ(Srgb::ToSrgb(1.0f), 1.0f);
    EXPECT_EQ(Srgb::ToSrgb(1.0f), Srgb::EncodeExact(1.0f));
    EXPECT_EQ(Srgb::ToSrgb(2.0f), Srgb::EncodeExact(2.0f));
    EXPECT_GT(Srgb::ToSrgb(2.0f), 1.0f);
}

TEST(SrgbTest, ToSrgbHitsTableEntriesExactly) {
    for (int i : {1, 205, 206, 1000, 32768, 65535}) {
        const float x = static_cast<float>(i) / 65536.0f;
        EXPECT_EQ(Srgb::ToSrgb(x), Srgb::EncodeExact(x)) << "entry " << i;
    }
}

TEST(SrgbTest, ToSrgbFollowsTheCurveBetweenEntries) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int n = 0; n < 2000; ++n) {
        const float x = dist(rng);
        EXPECT_NEAR(Srgb::ToSrgb(x), Srgb::EncodeExact(x), 2e-6) << "x = " << x;
    }
    // Near black, where the curve is steepest.
    for (int n = 0; n < 500; ++n) {
        const float x = dist(rng) * 0.01f;
        EXPECT_NEAR(Srgb::ToSrgb(x), Srgb::EncodeExact(x), 2e-6) << "x = " << x;
    }
}

TEST(SrgbTest, RoundTripStaysClose) {
    for (int i = 0; i <= 255; ++i) {
        const float v = static_cast<float>(i) / 255.0f;
        EXPECT_NEAR(Srgb::ToSrgb(Srgb::ToLinear(v)), v, 1e-5) << "i = " << i;
    }
}

TEST(SrgbTest, LstarBranches) {
    // At the threshold the linear branch applies; the cube-root branch would
    // give 7.99959 instead of 7.99962.
    EXPECT_DOUBLE_EQ(Srgb::Lstar(0.008856), 903.3 * 0.008856);
    EXPECT_DOUBLE_EQ(Srgb::Lstar(0.001), 0.9033);
    EXPECT_DOUBLE_EQ(Srgb::Lstar(0.0), 0.0);
    EXPECT_DOUBLE_EQ(Srgb::Lstar(0.5), 116.0 * std::cbrt(0.5) - 16.0);
    EXPECT_DOUBLE_EQ(Srgb::Lstar(1.0), 100.0);
}

TEST(SrgbTest, LinFromLstarBranches) {
    EXPECT_DOUBLE_EQ(Srgb::LinFromLstar(8.0), 8.0 / 903.3);
    EXPECT_DOUBLE_EQ(Srgb::LinFromLstar(0.0), 0.0);
    EXPECT_DOUBLE_EQ(Srgb::LinFromLstar(50.0), std::pow(66.0 / 116.0, 3));
    EXPECT_DOUBLE_EQ(Srgb::LinFromLstar(100.0), 1.0);
    for (double y : {0.02, 0.18, 0.5, 0.9}) {
        EXPECT_NEAR(Srgb::LinFromLstar(Srgb::Lstar(y)), y, 1e-12) << "y = " << y;
    }
}

}  // namespace
}  // namespace selvano
