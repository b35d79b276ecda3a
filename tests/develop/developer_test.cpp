/*
 * Checks how Developer derives gains and exposure from an image and a face mesh, and how it
 * applies them to pixels. A synthetic mesh and painted two-colour scenes give Estimate results
 * that can be worked out by hand; its decisions are then compared with the serial reference form.
 * Tone is checked at single values, and Apply against Tone value by value. Both comparisons run
 * the tested code with Par::Threads at 4 and set that shared count back to 1 afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "core/analyze/landmarks.h"
#include "core/import/importer.h"
#include "core/imaging/affine.h"
#include "core/base/errors.h"
#include "core/develop/develop_params.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"
#include "develop_reference.h"

namespace selvano {
namespace {

constexpr double kPi = 3.141592653589793;

// A face mesh on a 400 x 400 image: the oval an ellipse round (200, 250)
// with radii 60 x 80, each feature a small ring, every other point at the
// centre.
Landmarks FaceMesh() {
    Landmarks lm;
    lm.X.fill(200);
    lm.Y.fill(250);
    // Walks the indices round the ellipse in their stored order, the order in which the outline is
    // joined, so the polygon does not cross itself.
    auto ring = [&](const auto& indices, float cx, float cy, float rx, float ry) {
        const int n = static_cast<int>(indices.size());
        for (int k = 0; k < n; ++k) {
            double a = 2 * kPi * k / n;
            lm.X[indices[k]] = static_cast<float>(cx + rx * std::cos(a));
            lm.Y[indices[k]] = static_cast<float>(cy + ry * std::sin(a));
        }
    };
    ring(MeshRegions::FaceOval, 200, 250, 60, 80);
    ring(MeshRegions::Eye1, 175, 230, 10, 4);
    ring(MeshRegions::Eye2, 225, 230, 10, 4);
    ring(MeshRegions::Lips, 200, 290, 18, 6);
    ring(MeshRegions::Brow1, 175, 215, 12, 3);
    ring(MeshRegions::Brow2, 225, 215, 12, 3);
    lm.Confidence = 1;
    return lm;
}

// Linear colours: the skin inside the ellipse, the backdrop elsewhere.
using Painter = std::function<std::array<float, 3>(int x, int y, bool skin)>;

Rgb Paint(const Painter& paint) {
    Rgb img(400, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            // Half a pixel moves the test to pixel centres; below 1 is inside the oval of
            // FaceMesh.
            double dx = (x + 0.5 - 200) / 60, dy = (y + 0.5 - 250) / 80;
            auto c = paint(x, y, dx * dx + dy * dy < 1);
            std::size_t i = static_cast<std::size_t>(y) * 400 + x;
            img.R[i] = Srgb::ToSrgb(c[0]);
            img.G[i] = Srgb::ToSrgb(c[1]);
            img.B[i] = Srgb::ToSrgb(c[2]);
        }
    return img;
}

Rgb Flat(std::array<float, 3> skin, std::array<float, 3> backdrop) {
    return Paint([&](int, int, bool s) { return s ? skin : backdrop; });
}

// A gain of -1 means that no exact value is expected: the test then checks only that red moved,
// and by no more than 0.12.
struct WbCase {
    const char* Name;
    std::array<float, 3> Skin;
    std::array<float, 3> Backdrop;
    std::string Mode;
    float GainR;
    float GainB;
};

TEST(DeveloperEstimate, WhiteBalance) {
    // Gains from a backdrop are green over red and green over blue: 0.42 / 0.40 = 1.05 and 0.42 /
    // 0.38 = 1.10526. With bluish skin 1.05 x 0.3 = 0.315 stays below the green 0.35. The green
    // scene has a chroma of (0.4 - 0.2) / 0.4 = 0.5, too high for a backdrop balance.
    const std::vector<WbCase> cases{
        {"grey_backdrop", {0.5f, 0.35f, 0.25f}, {0.40f, 0.42f, 0.38f}, "backdrop", 1.05f, 1.10526f},
        // A balance that would turn the skin greener than red is halved.
        {"bluish_skin", {0.3f, 0.35f, 0.4f}, {0.40f, 0.42f, 0.38f}, "backdrop+skin-limited", 1.025f, 1.05263f},
        // A coloured backdrop leaves grey world, whose gain needs clamping:
        // the camera's balance is kept.
        {"green_scene", {0.5f, 0.35f, 0.25f}, {0.2f, 0.4f, 0.2f}, "camera (grey-world sınırda)", 1, 1},
        {"green_scene_bluish_skin", {0.3f, 0.35f, 0.4f}, {0.2f, 0.4f, 0.2f},
         "camera (grey-world sınırda)+skin-limited", 1, 1},
        // Too dark a backdrop for its own balance: grey world within limits.
        {"dark_grey_backdrop", {0.3f, 0.28f, 0.26f}, {0.04f, 0.04f, 0.04f}, "grey-world", -1, -1},
    };
    Landmarks lm = FaceMesh();
    for (const WbCase& c : cases) {
        DevelopParams p = Developer::Estimate(Flat(c.Skin, c.Backdrop), lm, nullptr);
        EXPECT_EQ(p.WbMode, c.Mode) << c.Name;
        EXPECT_EQ(p.GainG, 1.0f) << c.Name;
        if (c.GainR > 0) {
            EXPECT_NEAR(p.GainR, c.GainR, 2e-4) << c.Name;
            EXPECT_NEAR(p.GainB, c.GainB, 2e-4) << c.Name;
        } else {
            EXPECT_NE(p.GainR, 1.0f) << c.Name;
            EXPECT_LE(std::abs(p.GainR - 1), 0.12f) << c.Name;
        }
    }
}

TEST(DeveloperEstimate, BackdropColourOnlyWithEnoughSamples) {
    Landmarks lm = FaceMesh();
    DevelopParams p = Developer::Estimate(Flat({0.5f, 0.35f, 0.25f}, {0.40f, 0.42f, 0.38f}), lm, nullptr);
    ASSERT_TRUE(p.BackgroundRgb.has_value());
    EXPECT_NEAR((*p.BackgroundRgb)[1], Srgb::EncodeExact(0.42f), 1e-4);

    // Only the face and a thin strip are valid: 200 or fewer backdrop samples.
    FloatMap valid(400 * 400, 0.0f);
    // The strip adds exactly 200 samples at a step of 1, and a backdrop needs more than 200.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            double dx = (x + 0.5 - 200) / 60, dy = (y + 0.5 - 250) / 80;
            if (dx * dx + dy * dy < 1 || (y == 0 && x < 200)) valid[static_cast<std::size_t>(y) * 400 + x] = 1;
        }
    p = Developer::Estimate(Flat({0.3f, 0.28f, 0.26f}, {0.40f, 0.42f, 0.38f}), lm, &valid);
    EXPECT_FALSE(p.BackgroundRgb.has_value());
    // The grey world still reads the invalid pixels, mostly backdrop, and finds gains of about
    // 1.04 and 1.10 that need no clamping.
    EXPECT_EQ(p.WbMode, "grey-world");
}

TEST(DeveloperEstimate, Exposure) {
    Landmarks lm = FaceMesh();
    // Neutral skin and a neutral backdrop keep both gains at 1, so the exposure depends on the
    // brightness of the skin alone.
    const std::array<float, 3> grey{0.4f, 0.4f, 0.4f};
    auto skinAt = [](double lstar) {
        float y = static_cast<float>(Srgb::LinFromLstar(lstar));
        return std::array<float, 3>{y, y, y};
    };

    DevelopParams dark = Developer::Estimate(Flat(skinAt(55), grey), lm, nullptr);
    EXPECT_EQ(dark.ExposureMode, "face-lstar");
    // The target is 66, so the lift is log2(0.3532 / 0.2293) in linear light.
    EXPECT_NEAR(dark.ExposureEv, 0.6234, 2e-3);
    EXPECT_NEAR(*dark.FaceLstarAfter, 66, 0.05);

    DevelopParams bright = Developer::Estimate(Flat(skinAt(80), grey), lm, nullptr);
    EXPECT_NEAR(bright.ExposureEv, -0.1842, 2e-3);

    DevelopParams fine = Developer::Estimate(Flat(skinAt(70), grey), lm, nullptr);
    EXPECT_EQ(fine.ExposureEv, 0);
    EXPECT_EQ(fine.ExposureMode, "none");

    DevelopOptions off;
    off.AutoExposure = false;
    DevelopParams kept = Developer::Estimate(Flat(skinAt(55), grey), lm, nullptr, off);
    EXPECT_EQ(kept.ExposureEv, 0);
    EXPECT_EQ(kept.ExposureMode, "none");
    EXPECT_EQ(kept.FaceLstarAfter, kept.FaceLstarBefore);

    // One skin pixel row in ten bright (0.9 linear): the lift stops where
    // that highlight would pass 1.15.
    DevelopParams held = Developer::Estimate(Paint([&](int, int y, bool skin) {
                                                 if (!skin) return grey;
                                                 if (y % 10 == 0) return std::array<float, 3>{0.9f, 0.9f, 0.9f};
                                                 return std::array<float, 3>{0.08f, 0.08f, 0.08f};
                                             }),
                                             lm, nullptr);
    EXPECT_EQ(held.ExposureMode, "face-lstar");
    // The skin's mean of about 0.16 asks for more than one stop, but the bright rows are a tenth
    // of the skin, so the 95 % highlight is 0.9 and caps the lift.
    EXPECT_NEAR(held.ExposureEv, std::log2(1.15 / 0.9), 1e-3);

    DevelopParams capped = Developer::Estimate(Paint([&](int, int y, bool skin) {
                                                   if (!skin) return grey;
                                                   if (y % 10 == 0) return std::array<float, 3>{1.2f, 1.2f, 1.2f};
                                                   return std::array<float, 3>{0.05f, 0.05f, 0.05f};
                                               }),
                                               lm, nullptr);
    EXPECT_EQ(capped.ExposureMode, "face-lstar");
    // log2(1.15 / 1.2) is negative and is held at 0: a highlight can cancel a lift but not darken
    // the face.
    EXPECT_EQ(capped.ExposureEv, 0);
}

TEST(DeveloperEstimate, NegativeLimitIsRejected) {
    DevelopOptions o;
    // A limit is checked only when it is used, so the skin has to be dark enough to need a lift.
    // The second case likewise needs a backdrop neutral enough to balance on.
    o.MaxEv = -1;
    Landmarks lm = FaceMesh();
    auto skin = static_cast<float>(Srgb::LinFromLstar(50));
    EXPECT_THROW(Developer::Estimate(Flat({skin, skin, skin}, {0.4f, 0.4f, 0.4f}), lm, nullptr, o), ArgumentError);
    o = {};
    o.MaxWbCorrection = -0.1;
    EXPECT_THROW(Developer::Estimate(Flat({0.5f, 0.35f, 0.25f}, {0.4f, 0.42f, 0.38f}), lm, nullptr, o), ArgumentError);
}

TEST(DeveloperPredict, FaceLstar) {
    // Going from 40 to 66 would take about 1.65 stops; the expected 63.196 is a lift of 1.5 stops,
    // where the default limit stops it.
    const std::vector<std::pair<double, double>> cases{{55, 66}, {80, 76}, {70, 70}, {40, 63.196}};
    for (auto [in, want] : cases) EXPECT_NEAR(Developer::PredictFaceLstar(in), want, 1e-3) << in;
    EXPECT_TRUE(std::isnan(Developer::PredictFaceLstar(std::nan(""))));
    DevelopOptions off;
    off.AutoExposure = false;
    EXPECT_EQ(Developer::PredictFaceLstar(40, off), 40);
}

TEST(DeveloperTone, ShoulderAndCurve) {
    const float white = Srgb::EncodeExact(1.2f);
    EXPECT_NEAR(white, 1.0833, 1e-4);
    struct Case {
        float In, Knee, Contrast, White, Want;
    };
    // With contrast 0, values up to the knee stay as they are, and above it the curve bends to
    // reach 1 at White. The contrast cases match a blend towards smoothstep: 0.25 + 0.12 x
    // (0.15625 - 0.25) = 0.23875, and 0.75 rises by the same amount.
    const std::vector<Case> cases{
        {0.9f, 0.8f, 0, white, 0.8833f}, {1.0f, 0.8f, 0, white, 0.9498f}, {white, 0.8f, 0, white, 1.0f},
        {0.8f, 0.8f, 0, white, 0.8f},    {0.5f, 0.8f, 0, white, 0.5f},    {0.25f, 0.8f, 0.12f, 1, 0.23875f},
        {0.75f, 0.8f, 0.12f, 1, 0.76125f}, {1.3f, 0.8f, 0, 1, 1.0f},      {-0.1f, 0.8f, 0, 1, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Developer::Tone(c.In, c.Knee, c.Contrast, c.White), c.Want, 1e-4) << c.In << " c " << c.Contrast;
}

TEST(DeveloperApply, NeutralIsTableRoundTripAndGainsLift) {
    Rgb img(70, 70);
    for (std::size_t i = 0; i < img.R.size(); ++i) {
        img.R[i] = static_cast<float>(i % 256) / 255;
        img.G[i] = 0.5f;
        img.B[i] = 0.1f;
    }
    Rgb neutral = img;
    Developer::Apply(neutral, DevelopParams{});
    for (std::size_t i = 0; i < img.R.size(); ++i) {
        EXPECT_NEAR(neutral.R[i], img.R[i], 1e-4);
        // Exact equality holds against the round trip through Srgb, not against the input, which
        // may differ by up to 1e-4.
        EXPECT_EQ(neutral.R[i], Srgb::ToSrgb(Srgb::ToLinear(img.R[i])));
    }

    DevelopParams p;
    p.GainR = 1.2f;
    p.ExposureEv = 0;
    Rgb lifted = img;
    Developer::Apply(lifted, p);
    // White stays at 1 instead of clipping; a dark red is lifted by the gain.
    std::size_t white = 255, dark = 20;
    // The red gain of 1.2 puts the white point at 1.0833, which the shoulder maps to 1. Level 20
    // stays under the knee and shows the gain alone.
    EXPECT_NEAR(lifted.R[white], 1.0f, 1e-5);
    EXPECT_NEAR(lifted.R[dark], Srgb::ToSrgb(Srgb::ToLinear(img.R[dark]) * 1.2f), 1e-5);
    EXPECT_NEAR(lifted.G[dark], 0.5f, 1e-4);
}

// Apply keeps the plain per-value form Tone(ToSrgb(ToLinear(v) x gain)) bit
// for bit: a sweep of float bit patterns over 0 .. 1.01 (table points and
// the values between them) and the special values, with a white point above
// 1 and without, both curves on.
TEST(DeveloperApply, EqualsThePerValueForm) {
    std::vector<float> values = {0.0f, -0.0f, -0.25f, 1.0f, 1.00005f, 1.0001f, 1.0002f, 1.5f, 40.0f,
                                 std::nanf(""), std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int i = 0; i <= 4096; i += 7) values.push_back(static_cast<float>(i) / 4096.0f);
    // Positive floats sort like their bit patterns, so counting patterns sweeps the range in
    // order; a stride of 1021 leaves about a million values.
    const std::uint32_t top = std::bit_cast<std::uint32_t>(1.01f);
    for (std::uint32_t b = 0; b < top; b += 1021) values.push_back(std::bit_cast<float>(b));
    for (int k = 0; k < 40; ++k) values.push_back(1.0f);  // a run of clipped highlights
    const int w = 1000;
    const int h = static_cast<int>((values.size() + w - 1) / w);
    Rgb img(w, h);
    // The image has room for the whole list, so each channel meets every value. The shifts put
    // different values into the channels of one pixel, so that mixed-up channels would show.
    for (std::size_t i = 0; i < img.R.size(); ++i) {
        img.R[i] = values[i % values.size()];
        img.G[i] = values[(i + 333) % values.size()];
        img.B[i] = values[(i + 777) % values.size()];
    }
    // 2^0.3 x 1.2 is about 1.48, which lifts the white point above 1; the dark set peaks at
    // 2^-0.4, about 0.76, and leaves it at 1.
    DevelopParams bright;
    bright.GainR = 1.2f;
    bright.GainB = 0.9f;
    bright.ExposureEv = 0.3;
    bright.Contrast = 0.12;
    DevelopParams dark;
    dark.GainR = 0.95f;
    dark.ExposureEv = -0.4;
    dark.Contrast = 0.3;
    for (const DevelopParams& p : {bright, dark}) {
        // The exposure factor is rounded to float before it meets the gains; rounding in another
        // order could change the last bit.
        const float m = static_cast<float>(std::exp2(p.ExposureEv));
        const float gains[3] = {m * p.GainR, m * p.GainG, m * p.GainB};
        const float top = std::max({gains[0], gains[1], gains[2]});
        const float white = top > 1 ? Srgb::EncodeExact(top) : 1.0f;
        Rgb out = img;
        Par::Threads = 4;
        Developer::Apply(out, p);
        Par::Threads = 1;
        std::size_t differ = 0;
        const PixelVector<float>* in[3] = {&img.R, &img.G, &img.B};
        const PixelVector<float>* got[3] = {&out.R, &out.G, &out.B};
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < img.R.size(); ++i) {
                const float want = Developer::Tone(Srgb::ToSrgb(Srgb::ToLinear((*in[c])[i]) * gains[c]),
                                                   static_cast<float>(p.HighlightShoulder),
                                                   static_cast<float>(p.Contrast), white);
                const float have = (*got[c])[i];
                // Bits are compared because a NaN never equals itself, and because == takes -0 and
                // 0 as equal.
                differ += std::bit_cast<std::uint32_t>(want) != std::bit_cast<std::uint32_t>(have);
            }
        EXPECT_EQ(differ, 0u) << "white " << white;
    }
}

// Estimate decides exactly as the straightforward form: on a real portrait
// with a band of invalid warp pixels, on a coloured scene (grey world) and
// with the face cut by the image border.
TEST(DeveloperEstimate, EqualsTheStraightforwardForm) {
    std::vector<std::pair<std::string, Rgb>> images;
    const std::filesystem::path photo = std::filesystem::path(SELVANO_SHARED_DATA) / "photos" / "maxfe_neutral.jpeg";
    if (std::filesystem::exists(photo)) images.emplace_back("photo", Importer::Load(photo.string()).Image.Downscale(400));
    // Red varies by up to 0.098, so medians and the highlight are picked from differing values.
    // Without the photo this scene is the only one compared.
    images.emplace_back("coloured", Paint([](int x, int y, bool skin) {
                            const float t = static_cast<float>((x * 7 + y * 3) % 50) / 500.0f;
                            return skin ? std::array<float, 3>{0.35f + t, 0.25f, 0.2f}
                                        : std::array<float, 3>{0.1f + t, 0.4f, 0.15f};
                        }));
    for (const auto& [name, image] : images) {
        Landmarks moved = FaceMesh();
        // The shift centres the oval on (350, 380), past the right and lower edges of the painted
        // scene. On the photo the mesh need not fit the real face, since only equality counts.
        for (const Landmarks& lm : {FaceMesh(), moved.Transform(Affine::Translate(150, 130))}) {
            FloatMap valid(static_cast<std::size_t>(image.Width) * image.Height, 1.0f);
            // Every tenth pixel gets 0.5, and a value below 1 leaves a pixel out of the samples.
            for (std::size_t i = 0; i < valid.size(); i += 5) valid[i] = i % 2 == 0 ? 0.5f : 1.0f;
            const FloatMap* none = nullptr;
            const FloatMap* masked = &valid;
            for (const FloatMap* v : {none, masked}) {
                Par::Threads = 4;
                const DevelopParams have = Developer::Estimate(image, lm, v);
                Par::Threads = 1;
                // Gains and exposure are compared unrounded, so the sums behind them must not
                // depend on how four threads share the work.
                EXPECT_EQ(have, test::reference::Estimate(image, lm, v, DevelopOptions{}))
                    << name << (v ? " with validity" : "") << " " << have.WbMode.value_or("");
            }
        }
    }
}

TEST(DeveloperHelpers, MedianLumaChroma) {
    // An even count takes the upper of the two middle values, 3 out of 1, 2, 3, 4, and not their
    // average.
    std::vector<float> even{4, 1, 3, 2};
    EXPECT_EQ(Developer::Median(even), 3);
    std::vector<float> empty;
    EXPECT_THROW(Developer::Median(empty), ArgumentError);
    EXPECT_NEAR(Developer::Luma({1, 1, 1}), 1, 1e-12);
    // Black would divide by a largest channel of 0 and counts as colourless; the next case is (0.4
    // - 0.2) / 0.4.
    EXPECT_EQ(Developer::Chroma({0, 0, 0}), 0);
    EXPECT_NEAR(Developer::Chroma({0.4, 0.2, 0.3}), 0.5, 1e-12);
}

}  // namespace
}  // namespace selvano
