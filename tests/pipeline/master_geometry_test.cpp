#include <gtest/gtest.h>

#include <cmath>

#include "core/json/core_json.h"
#include "core/pipeline/processor.h"

namespace selvano {
namespace {

constexpr double kPi = 3.141592653589793;

// A head of the given height whose eye line is rolled by rollDeg (positive:
// the eye on the image's right lies lower), eye midpoint at (cx, cy).
HeadGeometry Head(double height, double rollDeg, double cx = 1000, double cy = 800) {
    const double t = rollDeg * kPi / 180;
    // Up is perpendicular to the eye line (cos t, sin t), pointing up.
    const double ux = std::sin(t);
    const double uy = -std::cos(t);
    HeadGeometry h;
    h.EyeMidX = cx;
    h.EyeMidY = cy;
    h.CrownX = cx + ux * height * 0.5;
    h.CrownY = cy + uy * height * 0.5;
    h.ChinX = cx - ux * height * 0.5;
    h.ChinY = cy - uy * height * 0.5;
    h.UpX = ux;
    h.UpY = uy;
    h.HeadHeightPx = height;
    h.CrownMode = "mesh";
    return h;
}

TEST(MasterGeometry, SmallHeadKeepsScaleOne) {
    const MasterFrame f = Processor::MasterGeometry(Head(400, 0), 0);
    EXPECT_EQ(f.W, 960);
    // 0.3 head above the crown, the head, 1.6 heads below the chin.
    EXPECT_EQ(f.H, static_cast<int>(std::ceil(120 + 400 + 640)));
    const GeometryInfo& g = f.Geometry;
    EXPECT_EQ(g.Scale, 1);
    EXPECT_EQ(g.HeadPx, 400);
    EXPECT_EQ(g.Crown, (std::vector<double>{480, 120}));
    EXPECT_EQ(g.CrownSkull, g.Crown);
    EXPECT_EQ(g.Chin, (std::vector<double>{480, 520}));
    EXPECT_EQ(g.EyeMid, (std::vector<double>{480, 320}));
    EXPECT_EQ(g.FrameBoxHeadUnits, (std::vector<double>{0.3, 1.6, 2.4}));
    EXPECT_EQ(g.MasterFromSource, (std::vector<double>{1, 0, -520, 0, 1, -480}));
    EXPECT_FALSE(g.HairTopY || g.SourceBottomY || g.HeadClippedTop);
}

TEST(MasterGeometry, LargeHeadIsReducedToTheLimit) {
    const MasterFrame f = Processor::MasterGeometry(Head(1800, 0), 0);
    EXPECT_EQ(f.Geometry.Scale, 0.5);
    EXPECT_EQ(f.Geometry.HeadPx, 900);
    EXPECT_EQ(f.W, 2160);
}

TEST(MasterGeometry, RolledFaceComesOutLevel) {
    const HeadGeometry h = Head(500, 5);
    const MasterFrame f = Processor::MasterGeometry(h, 5);
    EXPECT_EQ(f.Geometry.RollCorrectedDeg, -5);
    // The two eyes, 60 px either side of the midpoint along the eye line.
    const double t = 5 * kPi / 180;
    const PointD left = f.T.Apply(h.EyeMidX - 60 * std::cos(t), h.EyeMidY - 60 * std::sin(t));
    const PointD right = f.T.Apply(h.EyeMidX + 60 * std::cos(t), h.EyeMidY + 60 * std::sin(t));
    EXPECT_NEAR(left.Y, right.Y, 1e-9);
    EXPECT_NEAR(right.X - left.X, 120, 1e-9);
    // Crown straight above the chin on the centre column.
    EXPECT_NEAR(f.Geometry.Crown[0], f.W * 0.5, 0.05);
    EXPECT_NEAR(f.Geometry.Chin[0], f.W * 0.5, 0.05);
    EXPECT_NEAR(f.Geometry.Crown[1], 150, 0.05);
}

struct Map {
    int W, H;
    FloatMap V;
    Map(int w, int h, float fill = 0) : W(w), H(h), V(static_cast<std::size_t>(w) * h, fill) {}
    float& At(int x, int y) { return V[static_cast<std::size_t>(y) * W + x]; }
    void Rows(int y0, int y1, float v, int x0 = 0, int x1 = -1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < (x1 < 0 ? W : x1); ++x) At(x, y) = v;
        }
    }
};

TEST(MasterGeometry, SourceBottom) {
    Map valid(9, 20);
    valid.Rows(0, 12, 1);
    EXPECT_EQ(Processor::SourceBottom(valid.V, 9, 20), 12.0);
    valid.Rows(0, 20, 1);
    EXPECT_EQ(Processor::SourceBottom(valid.V, 9, 20), std::nullopt);
    valid.Rows(0, 20, 1, 0, 4);
    valid.Rows(0, 20, 0, 4, 5);  // the centre column (4) has no source
    EXPECT_EQ(Processor::SourceBottom(valid.V, 9, 20), 0.0);
}

GeometryInfo Geo() {
    GeometryInfo g;
    g.EyeMid = {50, 60};
    g.Chin = {50, 100};
    g.Crown = {50, 30};
    g.CrownSkull = g.Crown;
    g.HeadPx = 70;
    g.CrownMode = "mesh";
    return g;
}

TEST(MasterGeometry, CrownFollowsTheHairOnlyDownwards) {
    Map valid(100, 140, 1);
    {
        // Hair well above the skull estimate: only the hair top is noted.
        Map alpha(100, 140);
        alpha.Rows(10, 140, 1, 35, 65);
        GeometryInfo g = Geo();
        Processor::CorrectCrown(g, alpha.V, valid.V, 100, 140);
        EXPECT_EQ(g.HairTopY, 10.0);
        EXPECT_EQ(g.Crown, (std::vector<double>{50, 30}));
        EXPECT_EQ(g.CrownMode, "mesh");
        EXPECT_EQ(g.HeadPx, 70);
    }
    {
        // A smooth head starting below the estimate moves the crown down.
        Map alpha(100, 140);
        alpha.Rows(40, 140, 1, 35, 65);
        GeometryInfo g = Geo();
        Processor::CorrectCrown(g, alpha.V, valid.V, 100, 140);
        EXPECT_EQ(g.HairTopY, 40.0);
        EXPECT_EQ(g.Crown, (std::vector<double>{50, 40}));
        EXPECT_EQ(g.CrownSkull, (std::vector<double>{50, 30}));
        EXPECT_EQ(g.CrownMode, "alpha-top (saç/kafatası tahmininden alçak)");
        EXPECT_EQ(g.HeadPx, 60);
    }
    {
        // Too few columns in the band, or nothing above the chin.
        Map alpha(100, 140);
        alpha.Rows(5, 140, 1, 49, 51);
        alpha.Rows(100, 140, 1);
        GeometryInfo g = Geo();
        Processor::CorrectCrown(g, alpha.V, valid.V, 100, 140);
        EXPECT_FALSE(g.HairTopY.has_value());
        EXPECT_EQ(g.Crown, (std::vector<double>{50, 30}));
    }
}

TEST(MasterGeometry, HeadClippedByTheFrameTop) {
    Map alpha(100, 100);
    alpha.Rows(20, 100, 1, 30, 70);
    Map valid(100, 100, 1);
    valid.Rows(0, 20, 0);  // the source starts at row 20, where the hair is
    EXPECT_TRUE(Processor::HeadClippedTop(alpha.V, valid.V, 100, 100, 50, 30));
    // Only a few columns touch: 5 of 60 is not more than an eighth.
    Map few(100, 100);
    few.Rows(20, 100, 1, 48, 53);
    EXPECT_FALSE(Processor::HeadClippedTop(few.V, valid.V, 100, 100, 50, 30));
    // The source covers the top row: its edge is outside the master.
    Map full(100, 100, 1);
    Map everywhere(100, 100, 1);
    EXPECT_FALSE(Processor::HeadClippedTop(everywhere.V, full.V, 100, 100, 50, 30));
}

TEST(MasterGeometry, SheetRegionClearsTheRest) {
    Map valid(10, 10, 1);
    // Master = source shifted by 2 px; region keeps source x 2..6, y 0..4.
    const Affine m2s = Affine::Translate(2, 0);
    Processor::RestrictToRegion(valid.V, 10, 10, RectI{2, 0, 6, 4}, m2s);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            const double sx = x + 0.5 + 2;
            const double sy = y + 0.5;
            const bool inside = sx >= 2 && sx <= 6 && sy >= 0 && sy <= 4;
            EXPECT_EQ(valid.At(x, y), inside ? 1 : 0) << x << "," << y;
        }
    }
}

TEST(MasterGeometry, JsonLeavesAbsentRowsOut) {
    GeometryInfo g = Processor::MasterGeometry(Head(400, 0), 0).Geometry;
    std::string text = CoreJson::Write(g);
    EXPECT_EQ(text.find("hair_top_y"), std::string::npos);
    EXPECT_EQ(text.find("source_bottom_y"), std::string::npos);
    g.HairTopY = 10.5;
    g.SourceBottomY = 1100;
    text = CoreJson::Write(g);
    EXPECT_LT(text.find("\"crown_skull\""), text.find("\"hair_top_y\": 10.5"));
    EXPECT_LT(text.find("\"hair_top_y\""), text.find("\"crown_mode\""));
    EXPECT_LT(text.find("\"frame_box_head_units\""), text.find("\"source_bottom_y\": 1100"));
    EXPECT_EQ(*CoreJson::Read<GeometryInfo>(text), g);
}

}  // namespace
}  // namespace selvano
