/*
 * Runs the matting pipeline on synthetic images with small generated models that hand back a matte
 * known in advance, so each result can be worked out by hand. The plan cases fix the working sizes
 * and radii; the run cases then follow a master through reduction, model, trimap, guided filter,
 * optional hair stage, foreground estimate and upsampling. The recorded labels, model ids and mode
 * text show which stages ran. Pools name just the model files a case needs, so opening another one
 * would throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/matte/matting.h"
#include "matte_test_support.h"

namespace selvano {
namespace {

using test::Flat;
using test::MattePool;

struct PlanCase {
    const char* Name;
    int W, H, MaxSide;
    Matting::Plan Want;
};

class MattingPlan : public ::testing::TestWithParam<PlanCase> {};

// The first row traced: 1600 / 3000 takes 2400 to 1280, and 0.015 of the 1600 side gives a band of
// 24. The model's long side is 512; the short one, 1280 * 512 / 1600 = 409.6, drops to 384, a
// multiple of 32.
TEST_P(MattingPlan, SizesAndRadii) {
    const PlanCase& c = GetParam();
    MatteOptions o;
    // A limit of 0 switches the reduction off: 4000 x 3000 keeps its size and its radii grow with
    // it.
    o.RefineMaxSide = c.MaxSide;
    Matting::Plan p = Matting::PlanFor(c.W, c.H, o);
    EXPECT_EQ(p.W, c.Want.W);
    EXPECT_EQ(p.H, c.Want.H);
    EXPECT_EQ(p.BandRadius, c.Want.BandRadius);
    EXPECT_EQ(p.GuidedRadius, c.Want.GuidedRadius);
    EXPECT_EQ(p.ModelW, c.Want.ModelW);
    EXPECT_EQ(p.ModelH, c.Want.ModelH);
    EXPECT_EQ(p.FgRadius1, c.Want.FgRadius1);
    EXPECT_EQ(p.FgRadius2, c.Want.FgRadius2);
    // Scale is compared just by whether a reduction happens, so the rows can give rounded values
    // such as 0.5 for 0.533.
    EXPECT_EQ(p.Scale < 1, c.Want.Scale < 1);
}

// Want: scale (only < 1 matters), w, h, band, guided, model w, model h, fg radii.
INSTANTIATE_TEST_SUITE_P(
    Rules, MattingPlan,
    ::testing::Values(
        PlanCase{"Master2400x3000", 2400, 3000, 1600, {0.5, 1280, 1600, 24, 12, 384, 512, 120, 8}},
        PlanCase{"Landscape3000x2400", 3000, 2400, 1600, {0.5, 1600, 1280, 24, 12, 512, 384, 120, 8}},
        PlanCase{"SmallKeepsItsSize", 1000, 800, 1600, {1, 1000, 800, 15, 7, 512, 384, 75, 5}},
        PlanCase{"NoReductionBelowOne", 4000, 3000, 0, {1, 4000, 3000, 60, 30, 512, 384, 300, 20}},
        PlanCase{"HalvesRoundToEven", 1001, 3200, 1600, {0.5, 500, 1600, 24, 12, 160, 512, 120, 8}},
        PlanCase{"TinyHasFloors", 20, 10, 1600, {1, 20, 10, 4, 4, 512, 256, 8, 3}},
        PlanCase{"ThinModelSideAtLeast32", 2000, 20, 1600, {0.8, 1600, 16, 24, 12, 512, 32, 120, 8}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A master whose left part is the "person" (red 1) and whose right part is
// backdrop (red 0), with a 64-pixel ramp between them (too soft to count as
// frizz); the red-plane model returns the red plane as the matte.
Rgb Split(int w, int h, int edge) {
    Rgb img = Flat(w, h, 0, 0.5f, 0.5f);
    // Red is 1 up to edge - 32, 0.5 at the edge and 0 from edge + 32 on. With edge 192 the ramp
    // runs from column 160 to 224.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.R[static_cast<std::size_t>(y) * w + x] = std::clamp((edge + 32 - x) / 64.0f, 0.0f, 1.0f);
    return img;
}

// Keeps the stage names in their recorded order and drops the times, which differ from run to run.
std::vector<std::string> Labels(const MatteResult& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.TimingsMs) out.push_back(k);
    return out;
}

TEST(MattingRun, SmallMasterAtFullSize) {
    auto pool = MattePool({{"modnet-int8", "modnet_red.onnx"}});
    Matting matting(*pool);
    const Rgb master = Split(384, 512, 192);
    MatteOptions o;
    o.HairPlusAuto = false;
    // The last two arguments are the top and the height of the face in master pixels.
    MatteResult r = matting.Run(master, o, 40, 200);
    EXPECT_EQ(r.Mode, "default");
    EXPECT_EQ(r.Models, std::vector<std::string>{"modnet-int8"});
    // The longer side, 512, is below the limit of 1600, so neither refine_resize nor upsample
    // appears.
    EXPECT_EQ(Labels(r), (std::vector<std::string>{"modnet", "trimap", "guided_filter", "fg_estimate"}));
    EXPECT_EQ(r.RefineWidth, 384);
    EXPECT_EQ(r.RefineHeight, 512);
    // Zero is a measured value here, although the stage is switched off; a mode that does not
    // measure gives NaN.
    EXPECT_EQ(r.HairFrizz, 0);
    EXPECT_FALSE(r.HairPlusAuto);
    ASSERT_EQ(r.Alpha.size(), master.R.size());
    ASSERT_EQ(r.Foreground.Width, 384);
    // Columns 20 and 360 lie well outside the ramp, so the trimap band cannot touch them.
    EXPECT_FLOAT_EQ(r.Alpha[100 * 384 + 20], 1);
    EXPECT_FLOAT_EQ(r.Alpha[100 * 384 + 360], 0);
    // Deep inside the person the foreground is the image's own colour.
    EXPECT_NEAR(r.Foreground.R[100 * 384 + 20], 1, 1e-5);
    EXPECT_NEAR(r.Foreground.G[100 * 384 + 20], 0.5, 1e-5);
}

TEST(MattingRun, LargeMasterIsReducedAndSolidPixelsKeepTheMaster) {
    auto pool = MattePool({{"modnet-int8", "modnet_red.onnx"}});
    Matting matting(*pool);
    const int W = 1700, H = 2000;
    Rgb master = Split(W, H, 850);
    // Fine detail inside the person that the reduction would blur away.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 400; x += 2) master.G[static_cast<std::size_t>(y) * W + x] = 0.9f;
    // The automatic hair stage is on by default, but the soft edge does not start it, so the pool
    // can do without a vitmatte file.
    MatteResult r = matting.Run(master, MatteOptions{}, 100, 600);
    // 1600 / 2000 = 0.8, and 0.8 * 1700 = 1360.
    EXPECT_EQ(r.RefineWidth, 1360);
    EXPECT_EQ(r.RefineHeight, 1600);
    EXPECT_EQ(Labels(r), (std::vector<std::string>{"refine_resize", "modnet", "trimap", "guided_filter",
                                                   "fg_estimate", "upsample"}));
    ASSERT_EQ(r.Alpha.size(), static_cast<std::size_t>(W) * H);
    ASSERT_EQ(r.Foreground.Width, W);
    ASSERT_EQ(r.Foreground.Height, H);
    std::size_t solid = 0;
    for (std::size_t i = 0; i < r.Alpha.size(); ++i) {
        // From 0.995 up a pixel counts as solid and takes the master's colour exactly; adding even
        // a tiny resized colour change would break the equality below.
        if (r.Alpha[i] < 0.995f) continue;
        ++solid;
        ASSERT_EQ(r.Foreground.R[i], master.R[i]);
        ASSERT_EQ(r.Foreground.G[i], master.G[i]);
        ASSERT_EQ(r.Foreground.B[i], master.B[i]);
    }
    // Keeps the loop from passing on an empty set: the ramp starts at column 818 of 1700, so close
    // to half the pixels should be solid.
    EXPECT_GT(solid, static_cast<std::size_t>(W) * H / 3);
    EXPECT_LT(r.Alpha[1000 * W + 1600], 0.01f);
}

// The reduced run's result brought up the plain way: the alpha resized, and
// the colour change resized and added except where the alpha is solid.
TEST(MattingRun, UpsampleMatchesTheMatteAtTheReducedSize) {
    auto pool = MattePool({{"modnet-int8", "modnet_red.onnx"}});
    Matting matting(*pool);
    const int W = 1700, H = 2000;
    Rgb master = Split(W, H, 850);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * W + x;
            // Green and blue get different fine patterns so that a wrong resize or a swapped plane
            // shows up. Red stays as it is because the model turns it into the matte.
            master.G[i] = 0.5f + 0.45f * std::sin(x * 0.13f + y * 0.07f);
            master.B[i] = (x + y) % 7 == 0 ? 0.0f : 0.3f;
        }
    const MatteOptions o;
    const MatteResult r = matting.Run(master, o, 100, 600);
    const int w = r.RefineWidth, h = r.RefineHeight;
    const double s = Matting::PlanFor(W, H, o).Scale;
    ASSERT_LT(s, 1);
    const Rgb reduced = Img::ResizeRgb(master, w, h);
    // The face moves with the image: top 100 and height 600 become 80 and 480 at scale 0.8. The
    // reduced image already fits the limit, so this run does not shrink it again.
    const MatteResult small = matting.Run(reduced, o, static_cast<float>(s * 100), static_cast<float>(s * 600));
    ASSERT_EQ(small.RefineWidth, w);
    const FloatMap alpha = Img::ResizeMap(small.Alpha, w, h, W, H);
    // Exact equality needs both runs to see identical reduced pixels and to enlarge the alpha with
    // the same resize.
    ASSERT_EQ(r.Alpha, alpha);
    const std::array<const PixelVector<float>*, 3> fg{&small.Foreground.R, &small.Foreground.G, &small.Foreground.B};
    const std::array<const PixelVector<float>*, 3> red{&reduced.R, &reduced.G, &reduced.B};
    const std::array<const PixelVector<float>*, 3> mst{&master.R, &master.G, &master.B};
    const std::array<const PixelVector<float>*, 3> got{&r.Foreground.R, &r.Foreground.G, &r.Foreground.B};
    for (int c = 0; c < 3; ++c) {
        FloatMap diff(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < diff.size(); ++i) diff[i] = (*fg[c])[i] - (*red[c])[i];
        const FloatMap up = Img::ResizeMap(diff, w, h, W, H);
        for (std::size_t i = 0; i < up.size(); ++i) {
            // Solid is judged on the enlarged alpha, not on the reduced one, and the clamp comes
            // after the change is added.
            const float want = std::clamp((*mst[c])[i] + (alpha[i] >= 0.995f ? 0.0f : up[i]), 0.0f, 1.0f);
            // Comparing bits is stricter than ==, which would let +0 and -0 pass as equal.
            ASSERT_EQ(std::bit_cast<std::uint32_t>((*got[c])[i]), std::bit_cast<std::uint32_t>(want))
                << "plane " << c << " pixel " << i;
        }
    }
}

TEST(MattingRun, HairStageWithoutTilesRecordsNoModel) {
    // No vitmatte file: a stage that finds no tile never opens it.
    auto pool = MattePool({{"modnet-int8", "modnet_red.onnx"}});
    Matting matting(*pool);
    MatteOptions o;
    // A stage asked for by the caller is marked "+sac"; one started by the frizz measure is marked
    // "+sac(auto)" and sets HairPlusAuto.
    o.HairPlus = true;
    MatteResult r = matting.Run(Split(384, 512, 192), o, 40, 200);
    EXPECT_EQ(r.Mode, "default+sac");
    EXPECT_FALSE(r.HairPlusAuto);
    EXPECT_EQ(r.Models, std::vector<std::string>{"modnet-int8"});
    // The stage is timed even when it finds no tile, while the model list names it only if it was
    // used.
    EXPECT_NE(r.TimingsMs.Find("vitmatte"), nullptr);
    EXPECT_EQ(r.VitTiles, 0);
    EXPECT_EQ(r.VitPixels, 0);
}

// A person whose top edge is a ragged band (single-pixel checkerboard in the
// red plane), so the matte is frizzy over the head.
Rgb Frizzy(int w, int h) {
    Rgb img = Flat(w, h, 0, 0.3f, 0.3f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The checkerboard covers columns 96 to 287 and rows 96 to 159, which is 6 x 2 whole
            // cells of 32. Below row 160 the person fills the full width.
            float& r = img.R[static_cast<std::size_t>(y) * w + x];
            if (y >= 160) r = 1;
            else if (y >= 96 && x >= 96 && x < 288) r = (x + y) % 2 ? 1.0f : 0.0f;
        }
    return img;
}

TEST(MattingRun, FrizzyHairStartsTheAutomaticStage) {
    auto pool = MattePool({{"modnet-int8", "modnet_red.onnx"}, {"vitmatte-s", "vitmatte_red.onnx"}});
    Matting matting(*pool);
    // At 384 x 512 the model's input has the image's own size, so no resize blurs the single-pixel
    // pattern before it reaches the matte.
    const Rgb master = Frizzy(384, 512);
    MatteResult r = matting.Run(master, MatteOptions{}, 60, 300);
    EXPECT_GE(r.HairFrizz, 10);
    EXPECT_EQ(r.Mode, "default+sac(auto)");
    EXPECT_TRUE(r.HairPlusAuto);
    EXPECT_GT(r.VitTiles, 0);
    EXPECT_GT(r.VitPixels, 0);
    EXPECT_EQ(r.Models, (std::vector<std::string>{"modnet-int8", "vitmatte-s"}));
    // The hair stage comes before the foreground estimate, which therefore works with the changed
    // alpha.
    EXPECT_EQ(Labels(r), (std::vector<std::string>{"modnet", "trimap", "guided_filter", "vitmatte", "fg_estimate"}));

    // Above the measure nothing starts; switched off, the measure is still given.
    MatteOptions above;
    // The 0.01 is larger than the rounding of the cast to float, so the limit really lies above
    // the measure.
    above.HairPlusAutoFrizz = static_cast<float>(r.HairFrizz) + 0.01f;
    EXPECT_FALSE(matting.Run(master, above, 60, 300).HairPlusAuto);
    MatteOptions off;
    off.HairPlusAuto = false;
    MatteResult o = matting.Run(master, off, 60, 300);
    EXPECT_EQ(o.HairFrizz, r.HairFrizz);
    EXPECT_EQ(o.Mode, "default");
    EXPECT_EQ(o.Models, std::vector<std::string>{"modnet-int8"});
}

TEST(MattingRun, HassasIgnoresTheHairSettings) {
    // With just this one file present, opening modnet or vitmatte would throw and fail the test.
    auto pool = MattePool({{"birefnet-lite-dc", "birefnet_unit.onnx"}});
    Matting matting(*pool);
    MatteOptions o;
    o.Mode = MatteMode::Hassas;
    o.HairPlus = true;
    MatteResult r = matting.Run(Split(300, 400, 150), o, 40, 200);
    EXPECT_EQ(r.Mode, "hassas");
    EXPECT_EQ(r.Models, std::vector<std::string>{"birefnet-lite-dc"});
    EXPECT_EQ(Labels(r), (std::vector<std::string>{"birefnet", "fg_estimate"}));
    // NaN marks a measure that was never taken. It is unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(r.HairFrizz));
    EXPECT_FALSE(r.HairPlusAuto);
    EXPECT_EQ(r.VitTiles, 0);
    EXPECT_EQ(r.VitPixels, 0);
}

TEST(MattingBiRefNet, LogitsAreDetectedOverTheWholeMap) {
    const Rgb image = Split(256, 256, 128);
    auto unitPool = MattePool({{"birefnet-lite-dc", "birefnet_unit.onnx"}});
    FloatMap unit = Matting(*unitPool).BiRefNet(image);
    EXPECT_NEAR(unit[100 * 256 + 10], 1, 1e-5);
    EXPECT_NEAR(unit[100 * 256 + 250], 0, 1e-5);
    auto logitPool = MattePool({{"birefnet-lite-dc", "birefnet_logit.onnx"}});
    FloatMap logit = Matting(*logitPool).BiRefNet(image);
    // The logit 10 must pass through a sigmoid, giving about 0.999955. Merely clamping it to 1
    // would be off by 4.5e-5, more than the tolerance of 1e-5.
    EXPECT_NEAR(logit[100 * 256 + 10], 1 / (1 + std::exp(-10.0)), 1e-5);
    EXPECT_NEAR(logit[100 * 256 + 250], 1 / (1 + std::exp(10.0)), 1e-5);
}

TEST(MattingRun, ModelFailuresPropagate) {
    auto missing = MattePool({});
    EXPECT_THROW(Matting(*missing).Run(Split(64, 64, 32), MatteOptions{}, 0, 30), ModelMissingError);
    MatteOptions hassas;
    hassas.Mode = MatteMode::Hassas;
    EXPECT_THROW(Matting(*missing).Run(Split(64, 64, 32), hassas, 0, 30), ModelMissingError);
    // No model file exists in this pool either, so getting ArgumentError shows that the empty
    // image is refused before a model is opened.
    EXPECT_THROW(Matting(*missing).Run(Rgb(), MatteOptions{}, 0, 30), ArgumentError);
    // Here the file is present but the model cannot be used, which is reported as a different
    // error from a missing file.
    auto noInput = MattePool({{"modnet-int8", "no_input.onnx"}});
    EXPECT_THROW(Matting(*noInput).Run(Split(64, 64, 32), MatteOptions{}, 0, 30), InvalidOperationError);
}

}  // namespace
}  // namespace selvano
