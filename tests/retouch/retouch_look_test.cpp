/*
 * Checks the look pass, Retoucher::ApplyLook, on small synthetic images: when it must do nothing,
 * how far it may move luma, and the exact contrast curve. A test builds an image, a subject mask
 * and a face mesh, sets the strengths through Look, and compares the result with an untouched
 * copy. ApplyLook works in place, so that copy has to be taken before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/retouch/retoucher.h"
#include "retouch_test_support.h"

namespace selvano {
namespace {

using test::FaceMesh;
using test::Noise;

// Starts from all effects off, so a test sees just the strengths it passes. The order is contrast,
// clarity, skin evening.
RetouchParams Look(double contrast, double clarity, double even) {
    RetouchParams p = RetouchParams::None();
    p.Contrast = contrast;
    p.Clarity = clarity;
    p.SkinEven = even;
    return p;
}

float LumaAt(const Rgb& img, std::size_t i) {
    return 0.2126f * img.R[i] + 0.7152f * img.G[i] + 0.0722f * img.B[i];
}

// The first call has a usable face but zero strengths; the second has real strengths but irises 7
// pixels apart, under the 8 the pass needs. Either condition alone must leave the pixels
// identical.
TEST(RetouchLook, OffOrTinyFaceLeavesTheImage) {
    const Rgb before = Noise(120, 120, 0.1f, 0.9f);
    const FloatMap alpha(120 * 120, 1.0f);
    Rgb img = before;
    Retoucher::ApplyLook(img, alpha, FaceMesh(60, 60, 30, 40), Look(0, 0, 0));
    EXPECT_EQ(img, before);
    Landmarks close = FaceMesh(60, 60, 30, 40);
    close.X[473] = close.X[468] + 7;
    close.Y[473] = close.Y[468];
    Retoucher::ApplyLook(img, alpha, close, Look(0.5, 0.5, 0.5));
    EXPECT_EQ(img, before);
}

TEST(RetouchLook, BackdropAndFaceAreGuarded) {
    const int w = 240, h = 240;
    const Rgb before = Noise(w, h, 0.2f, 0.8f);
    // The left 40 columns are backdrop with alpha 0. That leaves 200 * 240 = 48000 subject pixels,
    // of which more than 20000 must change, so a pass that did nothing would fail too.
    FloatMap alpha(static_cast<std::size_t>(w) * h, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 40; ++x) alpha[static_cast<std::size_t>(y) * w + x] = 0;
    const Landmarks lm = FaceMesh(140, 120, 50, 60);

    Rgb all = before;
    Retoucher::ApplyLook(all, alpha, lm, Look(0.5, 1, 0.5));
    std::size_t subject = 0;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        bool changed = all.R[i] != before.R[i] || all.G[i] != before.G[i] || all.B[i] != before.B[i];
        if (alpha[i] == 0) {
            ASSERT_FALSE(changed) << i;
        } else {
            subject += changed;
        }
    }
    EXPECT_GT(subject, 20000u);

    // Clarity alone: off the face, and at most 0.06 in luma.
    Rgb clarity = before;
    // Strength 5 pushes the clarity term into its limit, so the 0.06 bound below is really
    // exercised.
    Retoucher::ApplyLook(clarity, alpha, lm, Look(0, 5, 0));
    // Deep inside the face oval the feathered face mask is 1, which brings the clarity weight to
    // 0.
    const std::size_t centre = 120 * w + 140;
    EXPECT_EQ(clarity.G[centre], before.G[centre]);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        // A channel clipped at 1 no longer follows the luma scaling, so these pixels say nothing
        // about the bound.
        if (clarity.R[i] == 1 || clarity.G[i] == 1 || clarity.B[i] == 1) continue;
        ASSERT_LE(std::abs(LumaAt(clarity, i) - LumaAt(before, i)), 0.06f + 1e-4f);
    }
}

struct ContrastCase {
    const char* Name;
    float R, G, B;
};

class RetouchContrast : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(RetouchContrast, CurveOnLuma) {
    const ContrastCase& c = GetParam();
    const int n = 64;
    Rgb img(n, n);
    std::fill(img.R.begin(), img.R.end(), c.R);
    std::fill(img.G.begin(), img.G.end(), c.G);
    std::fill(img.B.begin(), img.B.end(), c.B);
    Retoucher::ApplyLook(img, FloatMap(n * n, 1.0f), FaceMesh(32, 32, 20, 24), Look(0.12, 0, 0));
    // The expected curve, in double: y = 0.25 gives 0.0625 * 2.5 = 0.15625, and 0.12 * (0.15625 -
    // 0.25) = -0.01125 is the shift.
    const double y = 0.2126f * c.R + 0.7152f * c.G + 0.0722f * c.B;
    const double e = y + 0.12 * (y * y * (3 - 2 * y) - y);
    // A corner and row 32, column 7, left of the oval: contrast acts on the whole subject, not
    // just the face.
    for (std::size_t i : {std::size_t{0}, std::size_t{n * n / 2 + 7}}) {
        if (y > 0.02) {
            EXPECT_NEAR(img.R[i], c.R * e / y, 1e-6);
            EXPECT_NEAR(img.G[i], c.G * e / y, 1e-6);
            EXPECT_NEAR(img.B[i], c.B * e / y, 1e-6);
        } else {
            // Near black the difference is added instead of scaled. For (0.01, 0.02, 0), y is
            // 0.01643 and e - y about -0.0019, so blue would fall below zero and stops at 0.
            EXPECT_NEAR(img.R[i], std::max(0.0, c.R + e - y), 1e-6);
            EXPECT_NEAR(img.G[i], std::max(0.0, c.G + e - y), 1e-6);
            EXPECT_NEAR(img.B[i], std::max(0.0, c.B + e - y), 1e-6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, RetouchContrast,
    ::testing::Values(ContrastCase{"GreyQuarter", 0.25f, 0.25f, 0.25f},      // to 0.23875
                      ContrastCase{"GreyThreeQuarters", 0.75f, 0.75f, 0.75f},  // to 0.76125
                      ContrastCase{"ColourKeepsItsHue", 0.9f, 0.7f, 0.8f},
                      ContrastCase{"DarkAddsTheDifference", 0.01f, 0.02f, 0.0f}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RetouchContrast, QuarterGoesTo023875) {
    Rgb img = Noise(32, 32, 0.25f, 0.25f);
    // Half-width 10 puts the irises exactly 8 pixels apart, the smallest distance that still
    // works.
    Retoucher::ApplyLook(img, FloatMap(32 * 32, 1.0f), FaceMesh(16, 16, 10, 12), Look(0.12, 0, 0));
    EXPECT_NEAR(img.R[0], 0.23875f, 1e-6);
}

// Skin whose luma rises from 0.3 on the left to 0.7 on the right.
Rgb Gradient(int w, int h) {
    Rgb img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            // Dividing by w - 1 makes the last column reach 0.7 exactly; w must be at least 2.
            img.R[i] = img.G[i] = img.B[i] = 0.3f + 0.4f * static_cast<float>(x) / (w - 1);
        }
    return img;
}

TEST(RetouchLook, SkinEvenLiftsOnlyTheDarkerSkinAndAtMostATenth) {
    const int w = 300, h = 300;
    const Rgb before = Gradient(w, h);
    const FloatMap alpha(static_cast<std::size_t>(w) * h, 1.0f);
    Rgb img = before;
    // At strength 50 a skin mean just 0.002 below the reference already reaches the 0.1 cap.
    Retoucher::ApplyLook(img, alpha, FaceMesh(150, 150, 100, 120), Look(0, 0, 50));
    float most = 0;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        float lift = LumaAt(img, i) - LumaAt(before, i);
        ASSERT_GE(lift, -1e-6f);
        most = std::max(most, lift);
    }
    EXPECT_GT(most, 0.05f);
    EXPECT_LE(most, 0.1f + 1e-5f);
    // The brighter side of the face is at or above the reference: untouched.
    const std::size_t bright = 150 * w + 240;
    EXPECT_EQ(img.G[bright], before.G[bright]);
    EXPECT_GT(LumaAt(img, 150 * w + 70), LumaAt(before, 150 * w + 70));

    // A face too small for 50 samples is not evened.
    Rgb small = before;
    // An oval of radius 6 covers about 113 pixels, and with one in three sampled that is under 40.
    // The irises are then moved 100 pixels apart, so the distance check passes and the sample
    // count alone decides.
    Landmarks tiny = FaceMesh(150, 150, 6, 6);
    tiny.X[468] = 100;
    tiny.X[473] = 200;
    Retoucher::ApplyLook(small, alpha, tiny, Look(0, 0, 50));
    EXPECT_EQ(small, before);
}

}  // namespace
}  // namespace selvano
