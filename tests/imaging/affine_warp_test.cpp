#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/affine.h"
#include "core/imaging/warp.h"
#include "imaging_test_support.h"

namespace selvano {
namespace {

using test::CaseName;
using test::Px;

void ExpectPoint(PointD p, double x, double y, double tol = 1e-12) {
    EXPECT_NEAR(p.X, x, tol);
    EXPECT_NEAR(p.Y, y, tol);
}

// ---------------------------------------------------------------- Affine

TEST(AffineTest, RotateScaleCoefficients) {
    const Affine t = Affine::RotateScale(30, 2);
    const double th = 30 * 3.141592653589793 / 180;
    EXPECT_DOUBLE_EQ(t.A, std::cos(th) * 2);
    EXPECT_DOUBLE_EQ(t.B, -std::sin(th) * 2);
    EXPECT_EQ(t.C, 0.0);
    EXPECT_DOUBLE_EQ(t.D, std::sin(th) * 2);
    EXPECT_DOUBLE_EQ(t.E, std::cos(th) * 2);
    EXPECT_EQ(t.F, 0.0);
    EXPECT_EQ(t.ToArray(), (std::array<double, 6>{t.A, t.B, t.C, t.D, t.E, t.F}));
}

TEST(AffineTest, TranslateMovesTheOrigin) {
    const Affine t = Affine::Translate(3, 4);
    EXPECT_EQ(t.ToArray(), (std::array<double, 6>{1, 0, 3, 0, 1, 4}));
    EXPECT_EQ(t.Apply(0, 0), (PointD{3, 4}));
}

TEST(AffineTest, PositiveAngleTurnsClockwiseOnScreen) {
    // With y down, the x axis turns onto the y axis.
    ExpectPoint(Affine::RotateScale(90, 1).Apply(1, 0), 0, 1);
    ExpectPoint(Affine::RotateScale(90, 3).Apply(0, 1), -3, 0);
}

TEST(AffineTest, ThenAppliesThisTransformFirst) {
    ExpectPoint(Affine::Translate(1, 0).Then(Affine::RotateScale(90, 1)).Apply(0, 0), 0, 1);
    ExpectPoint(Affine::RotateScale(90, 1).Then(Affine::Translate(1, 0)).Apply(0, 0), 1, 0);
}

TEST(AffineTest, ThenEqualsApplyingBothInTurn) {
    const Affine a{1.5, -0.25, 3, 0.5, 2, -7};
    const Affine b{-0.75, 1.25, -2, 0.125, 0.5, 4};
    const Affine ab = a.Then(b);
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{1.0, 0.0}, std::pair{0.0, 1.0},
                        std::pair{-3.5, 12.25}}) {
        const PointD first = a.Apply(x, y);
        const PointD both = b.Apply(first.X, first.Y);
        ExpectPoint(ab.Apply(x, y), both.X, both.Y, 1e-12);
    }
}

class AffineInverseTest : public ::testing::TestWithParam<Affine> {};

TEST_P(AffineInverseTest, UndoesTheTransform) {
    const Affine t = GetParam();
    const Affine inv = t.Inverse();
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{5.0, -2.0}, std::pair{123.5, 77.25}}) {
        ExpectPoint(t.Then(inv).Apply(x, y), x, y, 1e-9);
        ExpectPoint(inv.Then(t).Apply(x, y), x, y, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, AffineInverseTest,
    ::testing::Values(Affine::RotateScale(30, 2.5), Affine::Translate(-4, 9),
                      Affine::RotateScale(-72, 0.1).Then(Affine::Translate(300, -20)),
                      Affine{2, 0, 1, 0, 3, -1},
                      // A mirror has a negative determinant.
                      Affine{-1, 0, 10, 0, 1, 0}, Affine{1.5, -0.25, 3, 0.5, 2, -7}),
    [](const auto& info) { return test::Numbered("T", static_cast<long>(info.index)); });

TEST(AffineTest, SingularInverseFails) {
    for (const Affine& t : {Affine::RotateScale(0, 0), Affine{}, Affine{1e-7, 0, 5, 0, 1e-6, 3},
                            Affine{1, 2, 0, 2, 4, 0}}) {
        try {
            t.Inverse();
            ADD_FAILURE() << "no failure for det " << t.A * t.E - t.B * t.D;
        } catch (const InvalidOperationError& e) {
            EXPECT_STREQ(e.what(), "singular affine");
        }
    }
    // Small but above the limit.
    EXPECT_NO_THROW(Affine({2e-6, 0, 0, 0, 1e-6, 0}).Inverse());
}

TEST(AffineTest, ScaleIsTheLinearSizeFactor) {
    EXPECT_NEAR(Affine::RotateScale(30, 2.5).Scale(), 2.5, 1e-12);
    EXPECT_DOUBLE_EQ((Affine{2, 0, 5, 0, 3, 7}).Scale(), std::sqrt(6.0));
    EXPECT_DOUBLE_EQ((Affine{-2, 0, 0, 0, 3, 0}).Scale(), std::sqrt(6.0));
    EXPECT_DOUBLE_EQ(Affine::Translate(8, 9).Scale(), 1.0);
}

// ---------------------------------------------------------------- Warp

// What one output pixel must hold: a sample of the (possibly reduced) source
// at the mapped centre, valid inside the closed source rectangle.
void ExpectWarpOracle(const SourceImage& source, const Affine& transform, int outW, int outH) {
    const int n = static_cast<int>(std::floor(transform.Scale()));
    const SourceImage src = n > 1 ? source.BoxReduce(n) : source;
    const Affine t = n > 1 ? transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0}) : transform;
    FloatMap validity(3, 7.0f);  // wrong size and content on purpose
    const Rgb out = Warp::Apply(source, outW, outH, validity, transform);
    ASSERT_EQ(out.Width, outW);
    ASSERT_EQ(out.Height, outH);
    ASSERT_EQ(validity.size(), static_cast<std::size_t>(outW) * outH);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const PointD p = t.Apply(x + 0.5, y + 0.5);
            const auto want = src.Sample(static_cast<float>(p.X), static_cast<float>(p.Y));
            const std::size_t i = static_cast<std::size_t>(y) * outW + x;
            ASSERT_FLOAT_EQ(out.R[i], want[0]) << x << "," << y;
            ASSERT_FLOAT_EQ(out.G[i], want[1]) << x << "," << y;
            ASSERT_FLOAT_EQ(out.B[i], want[2]) << x << "," << y;
            const bool inside =
                p.X >= 0 && p.Y >= 0 && p.X <= src.Width() && p.Y <= src.Height();
            ASSERT_EQ(validity[i], inside ? 1.0f : 0.0f) << x << "," << y;
        }
    }
}

struct WarpCase {
    std::string Name;
    Affine Transform;
    int OutW, OutH;
};

class WarpOracleTest : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpOracleTest, EveryPixelIsASampleOfTheMappedCentre) {
    const auto& c = GetParam();
    for (bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
        const SourceImage src = sixteen ? test::Random16(41, 29, 7) : test::Random8(41, 29, 7);
        ExpectWarpOracle(src, c.Transform, c.OutW, c.OutH);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, WarpOracleTest,
    ::testing::Values(
        WarpCase{"Identity", Affine::Translate(0, 0), 41, 29},
        WarpCase{"ShiftedPastTheEdges", Affine::Translate(-3.25, 2.75), 47, 33},
        WarpCase{"RotatedEnlargement", Affine::RotateScale(25, 0.4).Then(Affine::Translate(8, 3)),
                 60, 50},
        WarpCase{"ScaleBelowTwoNotReduced", Affine::RotateScale(0, 1.9), 22, 16},
        // 41 x 29 reduces to 20 x 14 (the last column and row are dropped).
        WarpCase{"ScaleTwoReduced", Affine::RotateScale(0, 2), 22, 16},
        WarpCase{"RotatedScaleTwoAndAHalf",
                 Affine::RotateScale(-40, 2.5).Then(Affine::Translate(20, 5)), 20, 16},
        WarpCase{"ScaleThreeAndAHalf", Affine::RotateScale(0, 3.5).Then(Affine::Translate(1, 1)),
                 13, 9},
        // Crops reduced by four over a part of the source: only the cells
        // they reach (with a margin) are reduced.
        WarpCase{"ScaleFourOverAPart", Affine::RotateScale(0, 4).Then(Affine::Translate(8, 8)), 3, 2},
        WarpCase{"TurnedScaleFourOverMost", Affine::RotateScale(10, 4).Then(Affine::Translate(6, 4)), 6, 4}),
    CaseName{});

// Columns alternating 0 and 255: any averaging across columns shows.
SourceImage ColumnStripes(int w, int h) {
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                px[(static_cast<std::size_t>(y) * w + x) * 4 + c] = x % 2 ? 255 : 0;
    return SourceImage(w, h, std::move(px));
}

TEST(WarpTest, ScaleBelowTwoSamplesTheFullSource) {
    const SourceImage src = ColumnStripes(40, 20);
    FloatMap validity;
    const Rgb out = Warp::Apply(src, 20, 10, validity, Affine::RotateScale(0, 1.9));
    float lo = 1, hi = 0;
    for (int x = 0; x < 20; ++x) {
        const auto want = src.Sample(1.9f * (x + 0.5f), 1.9f * 0.5f);
        EXPECT_NEAR(out.R[x], want[0], 1e-5) << "column " << x;
        lo = std::min(lo, out.R[x]);
        hi = std::max(hi, out.R[x]);
    }
    // A box-reduced source would be flat grey.
    EXPECT_GT(hi - lo, 0.5f);
}

TEST(WarpTest, ScaleTwoReducesTheSourceFirst) {
    // Each output centre maps exactly onto an odd (white) source column, so
    // sampling the full source would give 1; the 2 x 2 box mean gives 127/255.
    const SourceImage src = ColumnStripes(40, 20);
    const Affine t = Affine::RotateScale(0, 2).Then(Affine::Translate(0.5, 0));
    FloatMap validity;
    const Rgb out = Warp::Apply(src, 19, 10, validity, t);
    for (int i = 0; i < 19 * 10; ++i) {
        ASSERT_FLOAT_EQ(out.R[i], 127.0f / 255.0f) << "pixel " << i;
        ASSERT_FLOAT_EQ(out.G[i], 127.0f / 255.0f) << "pixel " << i;
    }

    // The same as warping the reduced source with the transform scaled into it.
    FloatMap reducedValidity;
    const Rgb viaReduced = Warp::Apply(src.BoxReduce(2), 19, 10, reducedValidity,
                                       t.Then(Affine{0.5, 0, 0, 0, 0.5, 0}));
    EXPECT_TRUE(test::RgbIdentical(out, viaReduced));
    EXPECT_EQ(validity, reducedValidity);
}

TEST(WarpTest, ClosedSourceRectangleIsValid) {
    const SourceImage src = test::Random8(10, 6, 8);
    FloatMap v;
    // Output column 0 maps to x = 10 (the right edge), column 1 to x = 11.
    Warp::Apply(src, 2, 6, v, Affine::Translate(9.5, 0));
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(v[y * 2 + 0], 1.0f) << "row " << y;
        EXPECT_EQ(v[y * 2 + 1], 0.0f) << "row " << y;
    }
    // Row 0 maps to y = 6 (the bottom edge), row 1 to y = 7.
    Warp::Apply(src, 10, 2, v, Affine::Translate(0, 5.5));
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(v[x], 1.0f) << "column " << x;
        EXPECT_EQ(v[10 + x], 0.0f) << "column " << x;
    }
    // The top-left corner (0, 0) itself.
    Warp::Apply(src, 1, 1, v, Affine::Translate(-0.5, -0.5));
    EXPECT_EQ(v[0], 1.0f);
}

TEST(WarpTest, RightEdgeStaysValidAfterReduction) {
    // Scale 2 on a 10 x 6 source: output column 4 maps to x = 10, which is 5,
    // the reduced source's right edge.
    const SourceImage src = test::Random8(10, 6, 9);
    FloatMap v;
    Warp::Apply(src, 6, 3, v, Affine::RotateScale(0, 2).Then(Affine::Translate(1, 0)));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(v[y * 6 + x], x <= 4 ? 1.0f : 0.0f) << x << "," << y;
    }
}

TEST(WarpTest, OutsidePixelIsInvalidButTakesTheEdgeColour) {
    const SourceImage src = test::Random8(4, 10, 10);
    FloatMap v;
    // Output (0, 0) maps to (-0.1, 5): half way between rows 4 and 5 of column 0.
    const Rgb out = Warp::Apply(src, 1, 1, v, Affine::Translate(-0.6, 4.5));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_NEAR(out.R[0], (Px(src, 0, 4, 0) + Px(src, 0, 5, 0)) / 2.0f / 255.0f, 1e-6);
    EXPECT_NEAR(out.G[0], (Px(src, 0, 4, 1) + Px(src, 0, 5, 1)) / 2.0f / 255.0f, 1e-6);
    EXPECT_NEAR(out.B[0], (Px(src, 0, 4, 2) + Px(src, 0, 5, 2)) / 2.0f / 255.0f, 1e-6);
}

TEST(WarpTest, QuarterTurnAgreesWithRotateQuarter) {
    // Source to output for one clockwise turn of a W x H picture: rotate by 90
    // degrees, then shift right by H. The warp takes its inverse.
    const SourceImage src = test::Random16(9, 5, 11);
    const Affine toOutput = Affine::RotateScale(90, 1).Then(Affine::Translate(5, 0));
    FloatMap v, vTurned;
    const Rgb out = Warp::Apply(src, 5, 9, v, toOutput.Inverse());
    const Rgb turned = Warp::Apply(src.RotateQuarter(1), 5, 9, vTurned, Affine::Translate(0, 0));
    EXPECT_TRUE(test::RgbNear(out, turned, 1e-6));
    EXPECT_EQ(v, FloatMap(45, 1.0f));
}

TEST(WarpTest, ZeroOutputSizeGivesEmptyResults) {
    const SourceImage src = test::Random8(4, 4, 12);
    FloatMap v(5, 1.0f);
    const Rgb out = Warp::Apply(src, 0, 3, v, Affine::Translate(0, 0));
    EXPECT_TRUE(out.R.empty());
    EXPECT_TRUE(out.G.empty());
    EXPECT_TRUE(out.B.empty());
    EXPECT_TRUE(v.empty());
}

}  // namespace
}  // namespace selvano
