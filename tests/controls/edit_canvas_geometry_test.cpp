/*
 * Checks how an edit canvas converts between control and master coordinates, and how guides and
 * brush strokes behave on top of that mapping. The preview is fitted and centred in the view, and
 * the resulting scale links distances on screen to master pixels. Guide picking works in control
 * units, while dragged guides are clamped in master pixels. A stroke collects control points and
 * needs the geometry only when it finishes, to turn them into master coordinates.
 */
#include "app/controls/edit_canvas_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace selvano {
namespace {

// Stands for a guide or eye line that is absent.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A master 2000 x 2500 shown by a 400 x 500 preview in a control of 600 x 500:
// the image spans 400 x 500 from x 100, Scale 0.2.
EditCanvasGeometry Canvas() {
    EditCanvasGeometry g;
    g.PreviewW = 400;
    g.PreviewH = 500;
    g.ViewW = 600;
    g.ViewH = 500;
    // No master height is set; the 2500 expected below follows from the preview, 500 / 0.2.
    g.MasterWidth = 2000;
    return g;
}

TEST(EditCanvasGeometry, FitsCentresAndMapsToMasterPixels) {
    // The fit factor is min(600/400, 500/500) = 1, so the spare 200 units of width leave 100 on
    // each side. Control x 300 is therefore (300 - 100) / 0.2 = 1000 in the master.
    const EditCanvasGeometry g = Canvas();
    EXPECT_EQ(g.ImageRect(), (EditCanvasGeometry::Rect{100, 0, 400, 500}));
    EXPECT_DOUBLE_EQ(g.Scale(), 0.2);
    EXPECT_DOUBLE_EQ(g.ToMasterX(300), 1000);
    EXPECT_DOUBLE_EQ(g.ToMasterY(250), 1250);
    EXPECT_DOUBLE_EQ(g.ViewY(1250), 250);
    EXPECT_DOUBLE_EQ(g.MasterHeight(), 2500);

    // Without a preview or a master width there is no ratio to form, and the scale falls back to
    // 1.
    EditCanvasGeometry none = g;
    none.PreviewW = none.PreviewH = 0;
    EXPECT_EQ(none.ImageRect(), EditCanvasGeometry::Rect{});
    EXPECT_DOUBLE_EQ(none.Scale(), 1);
    EditCanvasGeometry zeroMaster = g;
    zeroMaster.MasterWidth = 0;
    EXPECT_DOUBLE_EQ(zeroMaster.Scale(), 1);
}

TEST(EditCanvasGeometry, BrushSizesOnScreen) {
    struct Case {
        const char* name;
        double viewW, masterW, radius;
        // Expected results in control units, whereas the radius is in master pixels.
        double circle, spacing, spot;
    };
    // A 2000-pixel master shown 500 wide is Scale 0.25.
    const Case cases[] = {
        {"quarter scale", 500, 2000, 24, 6, 2, 4},
        {"full scale", 500, 500, 24, 24, 6, 12},
        {"small spot", 500, 500, 4, 4, 2, 4},
    };
    // Spacing is a quarter of the on-screen radius but at least 2, and the spot is half of it but
    // at least 4. At scale 0.25, radius 24 shows as 6, so 1.5 rises to 2 and 3 rises to 4.
    for (const Case& c : cases) {
        EditCanvasGeometry g;
        g.PreviewW = g.PreviewH = 100;
        g.ViewW = g.ViewH = c.viewW;
        g.MasterWidth = c.masterW;
        EXPECT_DOUBLE_EQ(g.BrushRadiusOnScreen(c.radius), c.circle) << c.name;
        EXPECT_DOUBLE_EQ(g.StrokeSpacing(c.radius), c.spacing) << c.name;
        EXPECT_DOUBLE_EQ(g.SpotRadiusOnScreen(c.radius), c.spot) << c.name;
    }
}

TEST(EditCanvasGeometry, PressPicksTheNearerGuideWithinTenUnits) {
    // Scale 1 over a 500-pixel master: master y equals control y.
    EditCanvasGeometry g;
    g.PreviewW = g.PreviewH = g.ViewW = g.ViewH = g.MasterWidth = 500;
    struct Case {
        const char* name;
        double y, crown, chin;
        EditGuide guide;
    };
    // The reach of 10 is inclusive. At y 201 the crown is 9 away and the chin 7, so the chin wins.
    // One missing guide disables picking even for a press exactly on the other.
    const Case cases[] = {
        {"10 above the chin", 290, 100, 300, EditGuide::Chin},
        {"10.5 above the chin", 289.5, 100, 300, EditGuide::None},
        {"on the crown", 100, 100, 300, EditGuide::Crown},
        {"tie takes the crown", 200, 192, 208, EditGuide::Crown},
        {"nearer chin in reach of both", 201, 192, 208, EditGuide::Chin},
        {"crown missing", 300, NaN, 300, EditGuide::None},
        {"chin missing", 100, 100, NaN, EditGuide::None},
    };
    for (const Case& c : cases) EXPECT_EQ(g.PickGuide(c.y, c.crown, c.chin), c.guide) << c.name;
}

TEST(EditCanvasGeometry, DraggedGuidesStayInOrderInsideTheImage) {
    const EditCanvasGeometry g = Canvas();  // master height 2500
    struct Case {
        const char* name;
        EditGuide guide;
        double y, crown, eye, chin;
        double expected;
    };
    // A dragged guide stops one master pixel short of the eye line, or of the opposite guide when
    // the eye line is missing. The image bounds win over that gap: an eye line at 2600 would ask
    // for 2601, yet the chin stays at 2500.
    const Case cases[] = {
        {"crown free", EditGuide::Crown, 400, 500, 900, 1600, 400},
        {"crown above the image", EditGuide::Crown, -80, 500, 900, 1600, 0},
        {"crown below the eye line", EditGuide::Crown, 1000, 500, 900, 1600, 899},
        {"crown below the chin, no eye line", EditGuide::Crown, 1700, 500, NaN, 1600, 1599},
        {"chin free", EditGuide::Chin, 1800, 500, 900, 1600, 1800},
        {"chin below the image", EditGuide::Chin, 2900, 500, 900, 1600, 2500},
        {"chin above the eye line", EditGuide::Chin, 600, 500, 900, 1600, 901},
        {"chin above the crown, no eye line", EditGuide::Chin, 300, 500, NaN, 1600, 501},
        {"no other lines", EditGuide::Chin, -5, NaN, NaN, 1600, 0},
        {"eye line below the image", EditGuide::Chin, 2000, 500, 2600, 1600, 2500},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(g.ClampGuide(c.guide, c.y, c.crown, c.eye, c.chin), c.expected) << c.name;
}

TEST(BrushStroke, OnePointAndMinimumSpacing) {
    const EditCanvasGeometry g = Canvas();
    BrushStroke click;
    click.Begin(300, 250);
    EXPECT_EQ(click.Finish(g), (std::vector<float>{1000, 1250}));
    EXPECT_FALSE(click.Active());

    // Scale 0.2 with radius 24: the quarter radius 1.2 is below the minimum 2.
    const double spacing = g.StrokeSpacing(24);
    BrushStroke s;
    EXPECT_FALSE(s.Add(1, 1, spacing));  // no stroke yet
    s.Begin(100, 100);
    EXPECT_FALSE(s.Add(101.9, 100, spacing));
    EXPECT_TRUE(s.Add(102, 100, spacing));
    // The distance from (102, 100) is about 1.41, too short; measured from the start (100, 100) it
    // would be about 3.16 and pass.
    EXPECT_FALSE(s.Add(103, 101, spacing));  // measured from the last kept point
    EXPECT_TRUE(s.Add(102, 98, spacing));
    EXPECT_EQ(s.Points().size(), 3u);
    // Flat x, y pairs in master pixels: control (102, 98) becomes (2 / 0.2, 98 / 0.2) = (10, 490).
    EXPECT_EQ(s.Finish(g), (std::vector<float>{0, 500, 10, 500, 10, 490}));
}

TEST(EditCanvasGeometry, GuideNames) {
    EXPECT_EQ(GuideName(EditGuide::Crown), "crown");
    EXPECT_EQ(GuideName(EditGuide::Chin), "chin");
    EXPECT_EQ(GuideName(EditGuide::None), "");
}

}  // namespace
}  // namespace selvano
