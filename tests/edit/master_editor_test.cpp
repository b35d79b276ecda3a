/*
 * Checks the master editor from its single steps up to the full render. The light, stroke and
 * guide steps are called directly on small buffers with results that can be worked out by hand;
 * the render cases then run a synthetic face through the whole chain and look at the image, alpha,
 * geometry, effective retouch strengths and notes. The flag passed last to Render switches on the
 * biometric limits, which lower strengths and spot sizes and report it in the notes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/develop/develop_params.h"
#include "core/edit/master_editor.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"
#include "core/retouch/retoucher.h"
#include "tests/retouch/retouch_test_support.h"

namespace selvano {
namespace {

// The cast comes before the multiplication, so the pixel count is computed in size_t and not in
// int.
FloatMap Filled(int w, int h, float v) { return FloatMap(static_cast<std::size_t>(w) * h, v); }

MaskStroke Stroke(bool add, float radius, float feather, std::vector<float> points) {
    return MaskStroke{add, radius, feather, MakeList(std::move(points))};
}

// The head height follows from the two lines, as in 300 - 100 = 200. ApplyGuides has to keep the
// same relation after moving either of them.
GeometryInfo Geometry(double crownY, double eyeY, double chinY) {
    GeometryInfo g;
    g.Crown = {50, crownY};
    g.CrownSkull = {50, crownY};
    g.EyeMid = {50, eyeY};
    g.Chin = {50, chinY};
    g.HeadPx = chinY - crownY;
    g.CrownMode = "iskelet";
    return g;
}

// Builds the common input for Render. The head height is independent of the 96 x 120 image, so the
// default of 1000 puts the chin at y = 1020, far below the last row; it serves the limits that
// depend on head size.
EditBase Base(double headPx = 1000) {
    EditBase base;
    base.Image = test::Noise(96, 120, 0.35f, 0.75f);
    base.Alpha = Filled(96, 120, 1);
    // The top ten rows are transparent, so a restoring stroke there has something to change.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 96; ++x) base.Alpha[static_cast<std::size_t>(y) * 96 + x] = 0;
    base.Landmarks = test::FaceMesh(48, 58, 26, 34);
    base.Retouch = RetouchParams{};
    base.Retouch.SkinSmooth = 0.6;  // above the biometric limit
    base.Geometry = Geometry(20, 50, 20 + headPx);
    base.Geometry.HeadPx = headPx;
    return base;
}

TEST(ApplyLight, TemperatureGainsAndShoulder) {
    Rgb image(4, 1);
    const float in[4] = {0.2f, 0.5f, 0.8f, 1.0f};
    for (int i = 0; i < 4; ++i) image.R[i] = image.G[i] = image.B[i] = in[i];
    // Full temperature multiplies linear red by 1.15 and blue by 0.85 and leaves green alone. The
    // gains act on linear light, which is why the expected values go through ToLinear and back.
    MasterEditor::ApplyLight(image, LightEdit{1, 0, 0, 0});
    // The brightest value the red gain can produce, from 1.0 * 1.15, serves as the white point for
    // the three channels. The shoulder maps it to 1.0, so the last red pixel ends exactly at white
    // instead of being cut off.
    const float white = Srgb::ToSrgb(1.15f);
    for (int i = 0; i < 4; ++i) {
        const float lin = Srgb::ToLinear(in[i]);
        EXPECT_FLOAT_EQ(image.R[i], Developer::Tone(Srgb::ToSrgb(lin * 1.15f), 0.8f, 0, white));
        EXPECT_FLOAT_EQ(image.G[i], Developer::Tone(Srgb::ToSrgb(lin), 0.8f, 0, white));
        EXPECT_FLOAT_EQ(image.B[i], Developer::Tone(Srgb::ToSrgb(lin * 0.85f), 0.8f, 0, white));
    }
    EXPECT_FLOAT_EQ(image.R[3], 1.0f);
}

TEST(ApplyLight, OutOfRangeValuesAreClamped) {
    Rgb a = test::Noise(70, 70, 0, 1);
    Rgb b = a;
    // The limits show in the second call: temperature 9 becomes 1, tint -9 becomes -1, exposure 7
    // becomes 2 and contrast 3 becomes 0.5.
    MasterEditor::ApplyLight(a, LightEdit{9, -9, 7, 3});
    MasterEditor::ApplyLight(b, LightEdit{1, -1, 2, 0.5});
    EXPECT_EQ(a, b);
}

TEST(ApplyStroke, AddNeverLowersEraseNeverRaises) {
    const int w = 64, h = 64;
    FloatMap base(static_cast<std::size_t>(w) * h);
    // The start values run from 0 to 1 in sixths, so the feathered edge meets pixels both above
    // and below its own coverage. Simply overwriting alpha with the coverage would break one of
    // the two comparisons.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<float>(i % 7) / 6;
    FloatMap added = base, erased = base;
    MasterEditor::ApplyStroke(added, w, h, Stroke(true, 6, 5, {10, 10, 50, 40, 20, 55}));
    MasterEditor::ApplyStroke(erased, w, h, Stroke(false, 6, 5, {10, 10, 50, 40, 20, 55}));
    int changed = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_GE(added[i], base[i]);
        EXPECT_LE(erased[i], base[i]);
        changed += added[i] != base[i];
    }
    // Without this count the comparisons would also pass for a stroke that does nothing.
    EXPECT_GT(changed, 100);
}

TEST(ApplyStroke, RadiusFullReachNoneAndSmoothBetween) {
    // A dab at (20.5, 10.5): pixel centres on row 10 sit at whole distances.
    const int w = 40, h = 21;
    FloatMap alpha = Filled(w, h, 0);
    // The centre of column x lies at x + 0.5, so column 26 is 6 px from the dab. With radius 4 and
    // feather 4 that is halfway through the falloff, (6 - 4) / 4 = 0.5, and column 28 at distance
    // 8 gets nothing.
    MasterEditor::ApplyStroke(alpha, w, h, Stroke(true, 4, 4, {20.5f, 10.5f}));
    auto at = [&](int x) { return alpha[static_cast<std::size_t>(10) * w + x]; };
    EXPECT_EQ(at(20), 1.0f);
    EXPECT_EQ(at(24), 1.0f);  // exactly the radius
    EXPECT_NEAR(at(26), 0.5f, 1e-6);
    EXPECT_EQ(at(28), 0.0f);  // exactly the reach
    EXPECT_GT(at(25), at(26));
    EXPECT_GT(at(26), at(27));
    // Round: the same falloff downwards as sideways.
    EXPECT_EQ(alpha[static_cast<std::size_t>(16) * w + 20], at(26));
}

TEST(ApplyStroke, HardEdgeWithoutFeather) {
    const int w = 30, h = 30;
    FloatMap alpha = Filled(w, h, 1);
    // A negative feather acts as none, leaving no partial values. The line runs along y = 15: row
    // 15 has its centre 0.5 px away and is erased, while row 21 is 6.5 px away, beyond the radius
    // of 5.
    MasterEditor::ApplyStroke(alpha, w, h, Stroke(false, 5, -3, {2, 15, 28, 15}));
    for (float v : alpha) EXPECT_TRUE(v == 0.0f || v == 1.0f);
    EXPECT_EQ(alpha[15 * w + 15], 0.0f);
    EXPECT_EQ(alpha[21 * w + 15], 1.0f);
}

TEST(ApplyStroke, NothingHappensCases) {
    const int w = 20, h = 20;
    const FloatMap before = Filled(w, h, 0.5f);
    // In order: no points, half a point, a line beyond the top left corner, an erasing line beyond
    // the right edge, and a null list. Alpha has to stay exactly the same, so a window that misses
    // the image must end up empty and not be pulled onto the border.
    const std::vector<MaskStroke> strokes = {
        Stroke(true, 5, 2, {}),
        Stroke(true, 5, 2, {10}),
        Stroke(true, 5, 2, {-100, -100, -90, -95}),
        Stroke(false, 3, 0, {500, 5, 600, 5}),
        MaskStroke{true, 5, 2, nullptr},
    };
    for (const MaskStroke& s : strokes) {
        FloatMap alpha = before;
        MasterEditor::ApplyStroke(alpha, w, h, s);
        EXPECT_EQ(alpha, before);
    }
    // A trailing odd value is ignored.
    FloatMap odd = before, even = before;
    MasterEditor::ApplyStroke(odd, w, h, Stroke(true, 3, 1, {5, 5, 12, 12, 19}));
    MasterEditor::ApplyStroke(even, w, h, Stroke(true, 3, 1, {5, 5, 12, 12}));
    EXPECT_EQ(odd, even);
}

TEST(ApplyStroke, ParallelEqualsSerialOnALargeWindow) {
    const int w = 300, h = 300;
    const MaskStroke s = Stroke(true, 20, 15, {10, 10, 290, 150, 30, 290});
    FloatMap serial = Filled(w, h, 0.2f), parallel = serial;
    // The thread count is shared by the whole program, so it is put back for the tests that
    // follow.
    const int saved = Par::Threads;
    Par::Threads = 1;
    MasterEditor::ApplyStroke(serial, w, h, s);
    Par::Threads = 4;
    MasterEditor::ApplyStroke(parallel, w, h, s);
    Par::Threads = saved;
    // Exact equality is required: how the rows are divided among threads must not affect a single
    // pixel.
    EXPECT_EQ(serial, parallel);
}

// Guides is the input; the remaining values are what the geometry should hold afterwards.
struct GuideCase {
    const char* Name;
    std::optional<GuideEdit> Guides;
    double CrownY, ChinY, HeadPx;
    const char* Mode;
};

class ApplyGuidesCases : public testing::TestWithParam<GuideCase> {};

TEST_P(ApplyGuidesCases, MovesLinesAndHeadHeight) {
    const GuideCase& c = GetParam();
    // The crown lies at 100, the eyes at 200 and the chin at 300, and the cases below are worked
    // out from these.
    const GeometryInfo before = Geometry(100, 200, 300);
    const GeometryInfo g = MasterEditor::ApplyGuides(before, c.Guides);
    EXPECT_EQ(g.Crown, (std::vector<double>{50, c.CrownY}));
    EXPECT_EQ(g.Chin, (std::vector<double>{50, c.ChinY}));
    EXPECT_DOUBLE_EQ(g.HeadPx, c.HeadPx);
    EXPECT_EQ(g.CrownMode, c.Mode);
    // A crown guide moves Crown but leaves CrownSkull at its detected place.
    EXPECT_EQ(g.CrownSkull, before.CrownSkull);
    EXPECT_EQ(before, Geometry(100, 200, 300));
}

// Guides are rounded to a tenth: 90.26 gives 90.3 and a head of 300 - 90.3 = 209.7. A line may not
// cross the eyes and here stops 5 px short of them, so a crown at 260 becomes 195 and a chin at
// 150 becomes 205. The mode text changes when the crown is set by hand, not when just the chin is.
INSTANTIATE_TEST_SUITE_P(
    Guides, ApplyGuidesCases,
    testing::Values(GuideCase{"Absent", std::nullopt, 100, 300, 200, "iskelet"},
                    GuideCase{"Neither", GuideEdit{}, 100, 300, 200, "iskelet"},
                    GuideCase{"CrownRounded", GuideEdit{90.26, std::nullopt}, 90.3, 300, 209.7,
                              "elle (kılavuz)"},
                    GuideCase{"CrownBelowEyes", GuideEdit{260, std::nullopt}, 195, 300, 105,
                              "elle (kılavuz)"},
                    GuideCase{"ChinAboveEyes", GuideEdit{std::nullopt, 150}, 100, 205, 105, "iskelet"},
                    GuideCase{"Both", GuideEdit{80.04, 321.26}, 80, 321.3, 241.3, "elle (kılavuz)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// With no crown, eye or chin point there is nothing to move, so even the head height of 77 stays
// as it was.
TEST(ApplyGuides, GeometryWithoutPointsIgnoresGuides) {
    GeometryInfo g;
    g.HeadPx = 77;
    const GeometryInfo out = MasterEditor::ApplyGuides(g, GuideEdit{10, 20});
    EXPECT_EQ(out, g);
}

TEST(Render, NoEditsWithoutBiometricKeepsLightAlphaAndStrengths) {
    const EditBase base = Base();
    const EditResult r = MasterEditor::Render(base, EditParams::None(), false);
    EXPECT_EQ(r.Master.Alpha(), base.Alpha);
    EXPECT_TRUE(r.Notes.empty());
    EXPECT_DOUBLE_EQ(r.Retouch.SkinSmooth, 0.6);
    EXPECT_DOUBLE_EQ(r.Retouch.EyeSharpen, base.Retouch.EyeSharpen);
    // The result carries a list even when no spots were asked for, so it can be read without a
    // null check.
    ASSERT_TRUE(r.Retouch.Spots);
    EXPECT_TRUE(r.Retouch.Spots->empty());
    EXPECT_EQ(r.Geometry, base.Geometry);
    // Same as retouching the base directly with those strengths.
    Rgb expected = base.Image;
    // The look comes first and the local retouching second; a render without edits must match
    // these two calls pixel for pixel.
    Retoucher::ApplyLook(expected, base.Alpha, base.Landmarks, r.Retouch);
    Retoucher::Apply(expected, base.Landmarks, r.Retouch);
    EXPECT_EQ(r.Master.Rgb(), expected);
}

TEST(Render, BiometricClampsStrengthsWithANote) {
    const EditBase base = Base();
    const EditResult r = MasterEditor::Render(base, EditParams::None(), true);
    EXPECT_DOUBLE_EQ(r.Retouch.SkinSmooth, RetouchParams::SkinSmoothLimit);
    EXPECT_EQ(r.Notes, (std::vector<std::string>{MasterEditor::kStrengthNote}));

    // An edit below the limit replaces the base strength of 0.6, so nothing is lowered and no note
    // appears.
    EditParams gentle;
    gentle.SkinSmooth = 0.1;
    const EditResult g = MasterEditor::Render(base, gentle, true);
    EXPECT_TRUE(g.Notes.empty());
    EXPECT_DOUBLE_EQ(g.Retouch.SkinSmooth, 0.1);
}

TEST(Render, SharpenFactorAndLookSwitch) {
    const EditBase base = Base();
    EditParams e;
    // Sharpen multiplies the base strengths and stops at 3, so 5 gives three times the base. The
    // smoothing of 7 stops at 1 even without the biometric flag. Switching the look off sets
    // contrast, clarity and skin evening to zero.
    e.Light = LightEdit{0, 0, 0, 0, false, 5};
    e.SkinSmooth = 7;
    const EditResult r = MasterEditor::Render(base, e, false);
    EXPECT_DOUBLE_EQ(r.Retouch.EyeSharpen, base.Retouch.EyeSharpen * 3);
    EXPECT_DOUBLE_EQ(r.Retouch.BrowSharpen, base.Retouch.BrowSharpen * 3);
    EXPECT_DOUBLE_EQ(r.Retouch.SkinSmooth, 1);
    EXPECT_EQ(r.Retouch.Contrast, 0);
    EXPECT_EQ(r.Retouch.Clarity, 0);
    EXPECT_EQ(r.Retouch.SkinEven, 0);

    // A factor of 0 turns the sharpening off, while the look, now on again, keeps its base
    // clarity.
    e.Light = LightEdit{0, 0, 0, 0, true, 0};
    const EditResult off = MasterEditor::Render(base, e, false);
    EXPECT_EQ(off.Retouch.EyeSharpen, 0);
    EXPECT_EQ(off.Retouch.LipSharpen, 0);
    EXPECT_DOUBLE_EQ(off.Retouch.Clarity, base.Retouch.Clarity);
}

// Radius is the size asked for, Healed the size expected after the limit; an empty Note means that
// no note is expected.
struct SpotCase {
    const char* Name;
    double HeadPx;
    float Radius;
    float Healed;
    const char* Note;
};

class RenderSpots : public testing::TestWithParam<SpotCase> {};

TEST_P(RenderSpots, BiometricLimitsBlemishRadius) {
    const SpotCase& c = GetParam();
    EditBase base = Base(c.HeadPx);
    // Lowered from 0.6 so that the strength note stays out and the spot note can be compared
    // alone.
    base.Retouch.SkinSmooth = 0.2;
    EditParams e;
    // The second spot is smaller than both limits in the table and must come through unchanged
    // beside a limited one.
    e.Spots = MakeList(std::vector<SpotHeal>{{40, 60, c.Radius}, {50, 70, 1.5f}});
    const EditResult r = MasterEditor::Render(base, e, true);
    ASSERT_EQ(r.Retouch.Spots->size(), 2u);
    EXPECT_FLOAT_EQ((*r.Retouch.Spots)[0].Radius, c.Healed);
    EXPECT_FLOAT_EQ((*r.Retouch.Spots)[1].Radius, 1.5f);
    EXPECT_EQ((*r.Retouch.Spots)[0].X, 40);
    const std::vector<std::string> notes =
        *c.Note ? std::vector<std::string>{c.Note} : std::vector<std::string>{};
    EXPECT_EQ(r.Notes, notes);
    // Without a biometric specification the spot keeps its size.
    EXPECT_FLOAT_EQ((*MasterEditor::Render(base, e, false).Retouch.Spots)[0].Radius, c.Radius);
}

// The limit depends on the head height, 25 px at 1000 and 2 px at 40. A radius exactly on the
// limit is kept and gives no note.
INSTANTIATE_TEST_SUITE_P(
    Spots, RenderSpots,
    testing::Values(SpotCase{"Head1000", 1000, 30, 25, "biyometrik sınır: leke yarıçapı ≤ 25 px"},
                    SpotCase{"Head40", 40, 3, 2, "biyometrik sınır: leke yarıçapı ≤ 2 px"},
                    SpotCase{"WithinLimit", 1000, 25, 25, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Render, DeterministicAndLeavesBaseAlone) {
    const EditBase base = Base();
    // Kept to show after both renders that the base image and alpha were not written to.
    const EditBase copy = base;
    EditParams e;
    e.Light = LightEdit{0.4, -0.2, 0.5, 0.2};
    // The first stroke restores alpha within the transparent top rows, and the second erases a dab
    // in the opaque part.
    e.Mask = MakeList(std::vector<MaskStroke>{Stroke(true, 6, 3, {10, 5, 80, 5}),
                                              Stroke(false, 4, 2, {48, 100})});
    e.Spots = MakeList(std::vector<SpotHeal>{{40, 50, 3}});
    e.Guides = GuideEdit{30, std::nullopt};
    const EditResult a = MasterEditor::Render(base, e, true);
    const EditResult b = MasterEditor::Render(base, e, true);
    EXPECT_EQ(a.Master.Rgb(), b.Master.Rgb());
    EXPECT_EQ(a.Master.Alpha(), b.Master.Alpha());
    EXPECT_EQ(a.Geometry, b.Geometry);
    EXPECT_EQ(a.Notes, b.Notes);
    EXPECT_DOUBLE_EQ(a.Geometry.Crown[1], 30);
    EXPECT_NE(a.Master.Alpha(), base.Alpha);
    EXPECT_EQ(base.Image, copy.Image);
    EXPECT_EQ(base.Alpha, copy.Alpha);
}

}  // namespace
}  // namespace selvano
