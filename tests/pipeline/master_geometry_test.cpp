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

// The master's top edge cuts hair only where the person fills a row of the
// top three and the source goes on above the master there; the answer is
// how far the source goes on above those columns.
TEST(MasterGeometry, SourceRowsAboveCut) {
    // Master = source moved up by `shift` rows: the source holds shift rows
    // above the master's top (none when shift is 0).
    struct Row {
        const char* Name;
        int HairFrom;  // first row of the hair band
        int X0, X1;    // its columns
        double Shift;
        double Rows;
    };
    const Row rows[] = {
        {"hair on the top row, source above", 0, 400, 600, 30, 30},
        {"hair from the third row", 2, 400, 600, 30, 30},
        {"hair from the fourth row", 3, 400, 600, 30, 0},
        {"a few stray hairs", 0, 500, 505, 30, 0},
        {"just more than a two-hundredth of the width", 0, 500, 506, 30, 30},
        {"the source ends at the master's top", 0, 400, 600, 0, 0},
    };
    const RectI source{0, 0, 1000, 800};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Map alpha(1000, 50);
        alpha.Rows(row.HairFrom, 50, 1, row.X0, row.X1);
        EXPECT_NEAR(Processor::SourceRowsAboveCut(alpha.V, 1000, 50, Affine::Translate(0, row.Shift), source),
                    row.Rows, 1e-9);
    }
    Map alpha(1000, 50);
    alpha.Rows(0, 50, 1, 446, 600);
    // A slanting source edge: the farthest over the hair's columns, not the
    // whole width.
    const Affine slanted{1, 0, 0, 0.1, 1, 30};
    EXPECT_NEAR(Processor::SourceRowsAboveCut(alpha.V, 1000, 50, slanted, source), 30 + 0.1 * 599.5, 1e-9);
    // The source holds more above only left of column 450: too few of the
    // hair's columns there (4, 6).
    const Affine below = Affine::Translate(0, 30);
    EXPECT_EQ(Processor::SourceRowsAboveCut(alpha.V, 1000, 50, below, RectI{0, 0, 450, 800}), 0);
    EXPECT_NEAR(Processor::SourceRowsAboveCut(alpha.V, 1000, 50, below, RectI{0, 0, 452, 800}), 30, 1e-9);
    // A sheet region's top is the source's top.
    EXPECT_NEAR(Processor::SourceRowsAboveCut(alpha.V, 1000, 50, below, RectI{0, 10, 1000, 800}), 20, 1e-9);
}

TEST(MasterGeometry, SpareTopRows) {
    Map alpha(1000, 100);
    alpha.Rows(0, 40, 1, 10, 15);  // stray hairs above the person
    alpha.Rows(40, 100, 1, 400, 600);
    EXPECT_EQ(Processor::SpareTopRows(alpha.V, 1000, 100, 100, 6), 34);
    EXPECT_EQ(Processor::SpareTopRows(alpha.V, 1000, 100, 20, 6), 20);
    EXPECT_EQ(Processor::SpareTopRows(alpha.V, 1000, 100, 100, 45), 0);
    EXPECT_EQ(Processor::SpareTopRows(Map(1000, 100).V, 1000, 100, 30, 6), 30);
}

// A frame grown at the top and cut back is the frame made with the smaller
// top margin: same size, transform and points, and the margin it records.
TEST(MasterGeometry, DroppedTopRowsGiveTheSmallerFrame) {
    for (double roll : {0.0, 4.0}) {
        SCOPED_TRACE(roll);
        const HeadGeometry head = Head(400, roll);
        MasterFrameOptions grown;
        grown.MasterTopHeads = 1.0;
        MasterFrame f = Processor::MasterGeometry(head, roll, grown);
        Processor::DropTopRows(f, 100);
        MasterFrameOptions asked;
        asked.MasterTopHeads = 0.75;  // 100 rows of a 400-row head fewer
        const MasterFrame e = Processor::MasterGeometry(head, roll, asked);
        EXPECT_EQ(f.W, e.W);
        EXPECT_EQ(f.H, e.H);
        EXPECT_EQ(f.Geometry.MasterFromSource, e.Geometry.MasterFromSource);
        const std::array<double, 6> ft = f.T.ToArray(), et = e.T.ToArray();
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(ft[k], et[k], 1e-9);
        for (auto p : {&GeometryInfo::Chin, &GeometryInfo::Crown, &GeometryInfo::CrownSkull, &GeometryInfo::EyeMid}) {
            ASSERT_EQ((f.Geometry.*p).size(), 2u);
            EXPECT_NEAR((f.Geometry.*p)[0], (e.Geometry.*p)[0], 1e-9);
            EXPECT_NEAR((f.Geometry.*p)[1], (e.Geometry.*p)[1], 1e-9);
        }
        EXPECT_EQ(f.Geometry.HeadPx, e.Geometry.HeadPx);
        ASSERT_EQ(f.Geometry.FrameBoxHeadUnits.size(), 3u);
        EXPECT_NEAR(f.Geometry.FrameBoxHeadUnits[0], 0.75, 1e-12);
        EXPECT_EQ(f.Geometry.FrameBoxHeadUnits[1], 1.6);
    }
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
