/*
 * Exercises the face pass Retoucher::Apply and two of its building blocks, SharpenLuma and
 * HealSpot. Images are seeded noise or flat fields with one defect, so a change can be traced to
 * the effect under test. The tests compare against a copy taken beforehand, and several also
 * demand a minimum number of changed pixels so that a pass doing nothing cannot succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/imaging/par.h"
#include "core/retouch/retoucher.h"
#include "retouch_test_support.h"

namespace selvano {
namespace {

using test::FaceMesh;
using test::Noise;

float LumaAt(const Rgb& img, std::size_t i) {
    return 0.2126f * img.R[i] + 0.7152f * img.G[i] + 0.0722f * img.B[i];
}

// Counts pixels, not channels: a pixel with three changed channels adds 1. Both images must have
// the same size.
std::size_t Changed(const Rgb& a, const Rgb& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.R.size(); ++i) n += a.R[i] != b.R[i] || a.G[i] != b.G[i] || a.B[i] != b.B[i];
    return n;
}

TEST(Retoucher, NothingToDoLeavesTheImage) {
    const Rgb before = Noise(200, 200, 0.2f, 0.8f);
    Rgb img = before;
    Retoucher::Apply(img, FaceMesh(100, 100, 50, 60), RetouchParams::None());
    EXPECT_EQ(img, before);
    RetouchParams empty = RetouchParams::None();
    // A list without entries must behave like a null list.
    empty.Spots = MakeList<SpotHeal>({});
    Retoucher::Apply(img, FaceMesh(100, 100, 50, 60), empty);
    EXPECT_EQ(img, before);
    // Irises closer than 8 pixels: nothing at all, spots included.
    RetouchParams all;
    // The other parameters keep their defaults, so smoothing, sharpening and the spot would all
    // have work if the distance check let them through.
    all.Spots = MakeList<SpotHeal>({{100, 100, 5}});
    Landmarks close = FaceMesh(100, 100, 50, 60);
    close.X[473] = close.X[468] + 7.9f;
    close.Y[473] = close.Y[468];
    Retoucher::Apply(img, close, all);
    EXPECT_EQ(img, before);
}

TEST(Retoucher, WorksInsideThePaddedFaceBoxOnly) {
    const Rgb before = Noise(400, 400, 0.2f, 0.8f);
    Rgb img = before;
    RetouchParams p;
    p.SkinSmooth = 0.3;
    // Face box 100..300 x 70..330; pad 0.12 * 260 = 31.2.
    Retoucher::Apply(img, FaceMesh(200, 200, 100, 130), p);
    std::size_t inside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * 400 + x;
            bool changed = img.R[i] != before.R[i] || img.G[i] != before.G[i] || img.B[i] != before.B[i];
            // The padded box is 68.8 .. 331.2 by 38.8 .. 361.2. Truncating its corners gives 68 ..
            // 331 and 38 .. 361 with the far edge excluded, and outside that not one bit may
            // change.
            if (x < 68 || x >= 331 || y < 38 || y >= 361) {
                ASSERT_FALSE(changed) << x << "," << y;
            }
            inside += changed;
        }
    EXPECT_GT(inside, 10000u);
}

TEST(Retoucher, FaceAtTheBorderIsClamped) {
    // With half-width 60 the first three faces cross the left or right edge, and the last spans
    // 340 .. 460, wholly outside a width of 200. The calls must get through with the image size
    // intact.
    for (float cx : {-30.0f, 10.0f, 190.0f, 400.0f}) {
        Rgb img = Noise(200, 150, 0.2f, 0.8f);
        Retoucher::Apply(img, FaceMesh(cx, 75, 60, 80), RetouchParams{});
        EXPECT_EQ(img.R.size(), 200u * 150u);
    }
}

TEST(Retoucher, BiometricClampMatchesTheLimits) {
    const Rgb base = Noise(300, 300, 0.3f, 0.7f);
    const Landmarks lm = FaceMesh(150, 150, 80, 100);
    RetouchParams strong;
    strong.SkinSmooth = 0.9;
    strong.EyeSharpen = strong.LipSharpen = strong.BrowSharpen = 6;
    RetouchParams limit = strong;
    limit.SkinSmooth = RetouchParams::SkinSmoothLimit;
    limit.EyeSharpen = limit.LipSharpen = limit.BrowSharpen = RetouchParams::SharpenLimit;
    Rgb clamped = base, atLimit = base, unclamped = base;
    // Clamping is the caller's step: Apply takes the strengths as given, which is why the
    // unclamped run below must differ. Without that check, equality could also mean that the
    // strengths have no effect.
    Retoucher::Apply(clamped, lm, strong.ClampForBiometric());
    Retoucher::Apply(atLimit, lm, limit);
    Retoucher::Apply(unclamped, lm, strong);
    EXPECT_EQ(clamped, atLimit);
    EXPECT_GT(Changed(clamped, unclamped), 1000u);
}

TEST(Retoucher, ParallelEqualsSerial) {
    const Rgb base = Noise(300, 300, 0.2f, 0.8f);
    const Landmarks lm = FaceMesh(150, 150, 80, 100);
    FloatMap alpha(300 * 300, 1.0f);
    // Partly covered pixels bring in the weighted path besides full coverage.
    for (std::size_t i = 0; i < alpha.size(); i += 7) alpha[i] = 0.5f;
    RetouchParams p;
    p.Spots = MakeList<SpotHeal>({{120, 160, 4}});
    Rgb serial = base, parallel = base;
    // Both runs use the same order, look before face. The serial one relies on the thread count
    // being 1, so the test resets it at the end.
    Retoucher::ApplyLook(serial, alpha, lm, p);
    Retoucher::Apply(serial, lm, p);
    Par::Threads = 4;
    Retoucher::ApplyLook(parallel, alpha, lm, p);
    Retoucher::Apply(parallel, lm, p);
    Par::Threads = 1;
    EXPECT_EQ(serial, parallel);
    EXPECT_GT(Changed(serial, base), 10000u);
}

TEST(SharpenLuma, FlatPatchIsNotSharpened) {
    Rgb img(64, 64);
    std::fill(img.R.begin(), img.R.end(), 0.4f);
    std::fill(img.G.begin(), img.G.end(), 0.5f);
    std::fill(img.B.begin(), img.B.end(), 0.6f);
    // A step of 0.003 in luma: its detail never passes 0.004.
    for (std::size_t i = 32 * 64; i < img.G.size(); ++i) img.G[i] += 0.003f / 0.7152f;
    const Rgb before = img;
    FloatMap mask(64 * 64, 1.0f);
    // At amount 1000, detail even slightly over the threshold would show up clearly.
    Retoucher::SharpenLuma(img, mask, 2, 1000);
    EXPECT_EQ(img, before);
}

TEST(SharpenLuma, StaysWithinTheLocalRange) {
    const Rgb before = Noise(80, 60, 0.3f, 0.7f);
    Rgb img = before;
    FloatMap mask(80 * 60, 1.0f);
    Retoucher::SharpenLuma(img, mask, 2, 20);
    std::size_t moved = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * 80 + x;
            // The outermost pixels lack a full 3x3 neighbourhood, so sharpening leaves them alone.
            if (x == 0 || y == 0 || x == 79 || y == 59) {
                ASSERT_EQ(img.R[i], before.R[i]);
                continue;
            }
            float lo = 1, hi = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The range is taken from the image before sharpening, since the limit refers
                    // to the original neighbours and not to ones already moved.
                    float v = LumaAt(before, i + static_cast<std::ptrdiff_t>(dy) * 80 + dx);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            float y2 = LumaAt(img, i);
            // 0.01 is the permitted overshoot; 1e-5 covers float rounding when luma is computed
            // again from the channels.
            ASSERT_GE(y2, lo - 0.01f - 1e-5f);
            ASSERT_LE(y2, hi + 0.01f + 1e-5f);
            moved += y2 != LumaAt(before, i);
        }
    // The interior has 78 * 58 = 4524 pixels, so nearly half of them must move.
    EXPECT_GT(moved, 2000u);
}

// A field of 0.6 with one black pixel at (10, 20).
Rgb Dot() {
    Rgb img(40, 40);
    std::fill(img.R.begin(), img.R.end(), 0.6f);
    std::fill(img.G.begin(), img.G.end(), 0.6f);
    std::fill(img.B.begin(), img.B.end(), 0.6f);
    std::size_t i = 20 * 40 + 10;
    img.R[i] = img.G[i] = img.B[i] = 0;
    return img;
}

// Truncating and rounding differ here: 10.9 rounded would be column 11, and the second half shows
// that a spot centred there misses the dot.
TEST(HealSpot, CentreAndRadiusAreTruncated) {
    Rgb img = Dot();
    // X 10.9 is column 10; radius 0.3 heals with radius 1.
    Retoucher::HealSpot(img, {10.9f, 20.2f, 0.3f});
    EXPECT_FLOAT_EQ(img.R[20 * 40 + 10], 0.6f);
    Rgb missed = Dot();
    // Centred one column to the right, the dot lies on the rim (weight 0).
    Retoucher::HealSpot(missed, {11.0f, 20.0f, 1.0f});
    EXPECT_EQ(missed.R[20 * 40 + 10], 0);
}

TEST(HealSpot, RingOutsideTheImageLeavesIt) {
    Rgb img = Dot();
    const Rgb before = img;
    Retoucher::HealSpot(img, {-30, -30, 4});
    Retoucher::HealSpot(img, {100, 10, 4});
    // 3e9 is beyond the range of a 32-bit int, so this column cannot simply be converted.
    Retoucher::HealSpot(img, {3e9f, 10, 4});
    EXPECT_EQ(img, before);
    // Partly outside: healed where it lies inside.
    Rgb edge = Dot();
    edge.R[0] = edge.G[0] = edge.B[0] = 0;
    // Truncates to pixel (0, 0). Most of the ring is cut off, and the samples left inside must be
    // enough to heal it.
    Retoucher::HealSpot(edge, {0.5f, 0.5f, 2});
    EXPECT_NEAR(edge.R[0], 0.6f, 1e-6);
}

TEST(Retoucher, SpotsFollowTheCropAndTheirOrder) {
    Rgb img = Noise(300, 300, 0.55f, 0.65f);
    const std::size_t dot = 200 * 300 + 170;
    img.R[dot] = img.G[dot] = img.B[dot] = 0;
    const Rgb before = img;
    RetouchParams p = RetouchParams::None();
    // The second spot is outside the padded face box and has no effect.
    p.Spots = MakeList<SpotHeal>({{170.5f, 200.5f, 2}, {5, 5, 3}});
    Retoucher::Apply(img, FaceMesh(150, 150, 80, 100), p);
    // The ring averages noise between 0.55 and 0.65, hence a value near 0.6 with some tolerance.
    EXPECT_NEAR(img.R[dot], 0.6f, 0.03f);
    EXPECT_EQ(img.R[5 * 300 + 5], before.R[5 * 300 + 5]);
    EXPECT_LE(Changed(img, before), 13u);  // the pixels within radius 2

    // A later overlapping spot samples what the first one healed.
    Rgb twice = before;
    // Two columns apart at radius 2, the spots overlap, so swapping them changes what the later
    // one samples. The list order is part of the result.
    p.Spots = MakeList<SpotHeal>({{170.5f, 200.5f, 2}, {172.5f, 200.5f, 2}});
    Retoucher::Apply(twice, FaceMesh(150, 150, 80, 100), p);
    Rgb reversed = before;
    p.Spots = MakeList<SpotHeal>({{172.5f, 200.5f, 2}, {170.5f, 200.5f, 2}});
    Retoucher::Apply(reversed, FaceMesh(150, 150, 80, 100), p);
    EXPECT_NE(twice, reversed);
}

}  // namespace
}  // namespace selvano
