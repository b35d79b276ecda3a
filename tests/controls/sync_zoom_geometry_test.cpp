/*
 * Checks the numbers behind a zoom shared by several viewers, where one state of fit flag, zoom
 * and offsets places bitmaps of different size. The scale is zoom / D, D being a length in the
 * bitmap, and the offsets give the distance from face anchor to viewer centre in units of the
 * zoom. States go through ZoomAt, PanBy or DoubleClick, and Transform shows where the picture
 * lands. The last two tests drive ZoomGesture through press, move and release.
 */
#include "app/controls/sync_zoom_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace selvano {
namespace {

// A 1200 x 1600 portrait with the eyes 240 apart at (560, 620), in a viewer
// of 300 x 400.
SyncZoomGeometry Portrait() {
    // Both viewer sides give the same fit scale, 300 / 1200 = 400 / 1600 = 0.25, so the fit zoom
    // is 240 x 0.25 = 60.
    SyncZoomGeometry g;
    g.ImageW = 1200;
    g.ImageH = 1600;
    g.ViewW = 300;
    g.ViewH = 400;
    g.AnchorX = 560;
    g.AnchorY = 620;
    g.Iod = 240;
    return g;
}

ZoomNumbers Explicit(double zoom, double offX = 0, double offY = 0) {
    return {false, zoom, offX, offY};
}

TEST(SyncZoomGeometry, UnitAndAnchorFallBackWithoutAFace) {
    struct Case {
        const char* name;
        double w, h, iod, ax, ay;
        double d, expAx, expAy;
    };
    // Without a face the unit is 1200 / 6 = 200 and the anchor lies at half the width and 0.4 of
    // the height. An Iod of 1 still counts as no face, 4 / 6 is raised to 1, and an empty bitmap
    // keeps a unit above zero to divide by.
    const Case cases[] = {
        {"face", 1200, 1600, 240, 560, 620, 240, 560, 620},
        {"no face", 1200, 1600, 1, 560, 620, 200, 600, 640},
        {"no face tiny", 4, 10, 0, 0, 0, 1, 2, 4},
        {"no bitmap", 0, 0, 0, 3, 3, 100.0 / 6, 0, 0},
    };
    for (const Case& c : cases) {
        SyncZoomGeometry g;
        g.ImageW = c.w;
        g.ImageH = c.h;
        g.Iod = c.iod;
        g.AnchorX = c.ax;
        g.AnchorY = c.ay;
        EXPECT_DOUBLE_EQ(g.D(), c.d) << c.name;
        EXPECT_DOUBLE_EQ(g.Ax(), c.expAx) << c.name;
        EXPECT_DOUBLE_EQ(g.Ay(), c.expAy) << c.name;
    }
}

TEST(SyncZoomGeometry, FitCentresTheWholeBitmapWhateverTheAnchor) {
    SyncZoomGeometry g = Portrait();
    const ZoomNumbers fit = g.FitParams();
    EXPECT_FALSE(fit.Fit);
    EXPECT_DOUBLE_EQ(fit.Zoom, 240 * 0.25);
    const ZoomTransform t = g.Transform(std::nullopt);
    EXPECT_DOUBLE_EQ(t.Scale, 0.25);
    EXPECT_DOUBLE_EQ(t.Tx, 0);
    EXPECT_DOUBLE_EQ(t.Ty, 0);
    // A wide viewer letterboxes left and right.
    g.ViewW = 500;
    // The smaller ratio wins, min(500 / 1200, 400 / 1600) = 0.25; the picture is 300 wide and the
    // spare 200 is split evenly.
    const ZoomTransform wide = g.Transform(ZoomNumbers{});
    EXPECT_DOUBLE_EQ(wide.Scale, 0.25);
    EXPECT_DOUBLE_EQ(wide.Tx, 100);
    EXPECT_DOUBLE_EQ(wide.Ty, 0);
    // Without a bitmap or width: zoom 1, no offsets.
    g.ViewW = 0.5;
    EXPECT_EQ(g.FitParams(), (ZoomNumbers{false, 1, 0, 0}));
}

TEST(SyncZoomGeometry, ExplicitStatePutsTheAnchorAtTheOffsetFromTheCentre) {
    const SyncZoomGeometry g = Portrait();
    // The scale is 120 / 240. A positive OffX puts the anchor left of the centre, a negative OffY
    // below it, here at (90, 230).
    const ZoomTransform t = g.Transform(Explicit(120, 0.5, -0.25));
    EXPECT_DOUBLE_EQ(t.Scale, 0.5);
    EXPECT_DOUBLE_EQ(g.EyeX(t), 150 - 0.5 * 120);
    EXPECT_DOUBLE_EQ(g.EyeY(t), 200 + 0.25 * 120);
}

TEST(SyncZoomGeometry, ZoomAtKeepsThePointUnderThePointer) {
    const SyncZoomGeometry g = Portrait();
    const ZoomNumbers before = Explicit(120, 0.2, 0.1);
    const ZoomTransform t0 = g.Transform(before);
    const double px = 40, py = 330;
    // Inverts the transform: with Tx = -154, Ty = -122 and scale 0.5 the bitmap point under the
    // pointer is (388, 904), which must map to (40, 330) again after the zoom.
    const double bx = (px - t0.Tx) / t0.Scale, by = (py - t0.Ty) / t0.Scale;
    const auto after = g.ZoomAt(before, px, py, 1.2);
    ASSERT_TRUE(after);
    EXPECT_DOUBLE_EQ(after->Zoom, 144);
    const ZoomTransform t1 = g.Transform(*after);
    EXPECT_NEAR(bx * t1.Scale + t1.Tx, px, 1e-9);
    EXPECT_NEAR(by * t1.Scale + t1.Ty, py, 1e-9);
}

TEST(SyncZoomGeometry, ZoomClampsAndSnapsBackToFit) {
    const SyncZoomGeometry g = Portrait();  // fit zoom 60, 100 % = 240, top 1920
    struct Case {
        const char* name;
        ZoomNumbers state;
        double factor;
        bool fit;
        double zoom;
    };
    // A fitted state starts from this viewer's fit zoom of 60. Only a factor below 1 can snap,
    // when the result is at most 60 x 1.001 = 60.06, so 60.05 snaps and 60.1 does not. A snap sets
    // the flag but keeps the old zoom, hence 72 and not 60.
    const Case cases[] = {
        {"in from fit starts at this fit", ZoomNumbers{}, 1.2, false, 72},
        {"in never snaps", Explicit(60.01), 1.0001, false, 60.01 * 1.0001},
        {"in capped at 8 x 100 %", Explicit(1900), 1.2, false, 1920},
        {"out to the fit snaps", Explicit(72), 1 / 1.2, true, 72},
        {"out within 0.1 % above fit snaps", Explicit(60.05 * 1.2), 1 / 1.2, true, 60.05 * 1.2},
        {"out above 0.1 % stays", Explicit(60.1 * 1.2), 1 / 1.2, false, 60.1},
        {"out of fitted snaps", ZoomNumbers{}, 1 / 1.2, true, 60},
    };
    for (const Case& c : cases) {
        const auto n = g.ZoomAt(c.state, 150, 200, c.factor);
        ASSERT_TRUE(n) << c.name;
        EXPECT_EQ(n->Fit, c.fit) << c.name;
        EXPECT_NEAR(n->Zoom, c.zoom, 1e-9) << c.name;
    }
    // Below half the fit is unreachable once the snap is off the table, e.g.
    // a factor that is not below 1 from a state already under the fit.
    const auto low = g.ZoomAt(Explicit(20), 150, 200, 1);
    ASSERT_TRUE(low);
    EXPECT_DOUBLE_EQ(low->Zoom, 30);
}

TEST(SyncZoomGeometry, EmptyClampRangeStillZooms) {
    // A 10 x 10 bitmap without a face in a 1000 x 1000 viewer: half the fit
    // zoom (83.3) is far above 8 x 100 % (13.3); the zoom ends in that gap.
    SyncZoomGeometry g;
    g.ImageW = g.ImageH = 10;
    g.ViewW = g.ViewH = 1000;
    const double d = g.D();
    const auto in = g.ZoomAt(ZoomNumbers{}, 500, 500, 1.2);
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->Fit);
    // 166.7 x 1.2 = 200 lies above both limits; the lower one wins, so the result is half the fit.
    EXPECT_DOUBLE_EQ(in->Zoom, d * 100 * 0.5);
    EXPECT_TRUE(std::isfinite(in->OffX));
}

TEST(SyncZoomGeometry, ZoomAndPanNeedABitmap) {
    SyncZoomGeometry g = Portrait();
    g.ImageW = g.ImageH = 0;
    EXPECT_FALSE(g.ZoomAt(ZoomNumbers{}, 1, 1, 1.2));
    EXPECT_FALSE(g.PanBy(ZoomNumbers{}, 1, 1));
}

TEST(SyncZoomGeometry, PanMovesThePictureWithThePointer) {
    const SyncZoomGeometry g = Portrait();
    // Panning turns the fit into explicit numbers. At zoom 60 the anchor goes from x = 140 to 170,
    // so OffX goes from 10 / 60 to -20 / 60: it falls as the picture moves right.
    const auto fromFit = g.PanBy(ZoomNumbers{}, 30, -12);
    ASSERT_TRUE(fromFit);
    const ZoomTransform t0 = g.Transform(std::nullopt);
    const ZoomTransform t1 = g.Transform(*fromFit);
    EXPECT_FALSE(fromFit->Fit);
    EXPECT_DOUBLE_EQ(t1.Tx - t0.Tx, 30);
    EXPECT_DOUBLE_EQ(t1.Ty - t0.Ty, -12);
}

TEST(SyncZoomGeometry, EyesAtHundredPercentAndTheTwoPercentRule) {
    SyncZoomGeometry g = Portrait();
    g.Scaling = 2;  // 100 % is D / 2
    const double z = 120;
    EXPECT_EQ(g.Eyes100(), Explicit(z));
    struct Case {
        const char* name;
        ZoomNumbers state;
        ZoomNumbers next;
    };
    // Only an explicit state within 2 % of 120 goes to the fit: 121.2 does, 116.4 and 123.6 do
    // not. That sets the flag alone, while going to the eyes clears the offsets.
    const Case cases[] = {
        {"fitted goes to eyes", ZoomNumbers{true, z, 0.3, 0.3}, Explicit(z)},
        {"103 % goes to eyes", Explicit(z * 1.03, 1, 1), Explicit(z)},
        {"97 % goes to eyes", Explicit(z * 0.97, 1, 1), Explicit(z)},
        {"101 % goes to fit", Explicit(z * 1.01, 1, 1), ZoomNumbers{true, z * 1.01, 1, 1}},
        {"100 % goes to fit", Explicit(z), ZoomNumbers{true, z, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(g.DoubleClick(c.state), c.next) << c.name;
}

TEST(SyncZoomGeometry, SharedStateLinesUpTheEyesOfDifferentFrames) {
    // Two frames of different size, framing and eye distance in equal viewers.
    SyncZoomGeometry a = Portrait();
    SyncZoomGeometry b = a;
    b.ImageW = 3000;
    b.ImageH = 2000;
    b.AnchorX = 1800;
    b.AnchorY = 700;
    b.Iod = 410;
    // The shared zoom is 60 x 1.44 = 86.4. Each frame divides it by its own unit, 240 or 410, so
    // the eyes are 86.4 apart on both screens. Offsets count from the centre, hence the equal
    // viewers.
    const auto n = a.ZoomAt(ZoomNumbers{}, 90, 120, 1.2 * 1.2);
    ASSERT_TRUE(n);
    const ZoomTransform ta = a.Transform(*n);
    const ZoomTransform tb = b.Transform(*n);
    EXPECT_NEAR(a.EyeX(ta), b.EyeX(tb), 1e-9);
    EXPECT_NEAR(a.EyeY(ta), b.EyeY(tb), 1e-9);
    EXPECT_NEAR(a.Iod * ta.Scale, b.Iod * tb.Scale, 1e-9);
}

TEST(SyncZoomGeometry, GuidesAndMiniMapOnlyWhenZoomed) {
    SyncZoomGeometry g = Portrait();
    const ZoomNumbers zoomed = Explicit(240);
    EXPECT_FALSE(g.ShowsGuides(ZoomNumbers{}, true));
    EXPECT_FALSE(g.ShowsGuides(std::nullopt, true));
    EXPECT_FALSE(g.ShowsGuides(zoomed, false));
    EXPECT_TRUE(g.ShowsGuides(zoomed, true));
    EXPECT_FALSE(g.MiniMap(ZoomNumbers{}));

    const auto map = g.MiniMap(zoomed);
    ASSERT_TRUE(map);
    // 1200 x 1600 into 54 x 72: m = 0.045; 8 pixels from the corner.
    EXPECT_NEAR(map->Map.W, 54, 1e-9);
    EXPECT_NEAR(map->Map.H, 72, 1e-9);
    EXPECT_NEAR(map->Map.X, 300 - 54 - 8, 1e-9);
    EXPECT_NEAR(map->Map.Y, 400 - 72 - 8, 1e-9);
    ASSERT_TRUE(map->Visible);
    // At 100 % the viewer shows 300 x 400 bitmap pixels about the eyes.
    EXPECT_NEAR(map->Visible->W, 300 * 0.045, 1e-9);
    // The viewer's left edge shows bitmap column 560 - 150 = 410, which is 18.45 into the map.
    EXPECT_NEAR(map->Visible->X, map->Map.X + (560 - 150) * 0.045, 1e-9);

    // Panned wholly off the bitmap: the map stays, the visible area does not.
    const auto off = g.MiniMap(Explicit(240, 100, 0));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->Visible);

    // 120 pixels wide is too narrow; no face means no guides.
    g.ViewW = 120;
    EXPECT_FALSE(g.MiniMap(zoomed));
    g.Iod = 0;
    EXPECT_FALSE(g.ShowsGuides(zoomed, true));
}

TEST(ZoomGesture, FourPixelsTurnAClickIntoADrag) {
    struct Case {
        const char* name;
        double dx, dy;
        bool click;
    };
    // Travel is |dx| + |dy|, not the straight distance: (2, 2) counts 4 and drags although it is
    // only about 2.8 away, while (-2, -1) counts 3.
    const Case cases[] = {
        {"still", 0, 0, true},
        {"3 right", 3, 0, true},
        {"2 left 1 up", -2, -1, true},
        {"2 right 2 down", 2, 2, false},
        {"4 up", 0, -4, false},
    };
    for (const Case& c : cases) {
        ZoomGesture g;
        g.Press(50, 50);
        const auto step = g.Move(50 + c.dx, 50 + c.dy);
        EXPECT_EQ(step.has_value(), !c.click) << c.name;
        if (step) {
            // The first pan step carries the whole distance since the press.
            EXPECT_DOUBLE_EQ(step->first, c.dx) << c.name;
            EXPECT_DOUBLE_EQ(step->second, c.dy) << c.name;
        }
        EXPECT_EQ(g.Release(), c.click) << c.name;
        EXPECT_FALSE(g.Pressed());
    }
}

TEST(ZoomGesture, DragStepsFollowTheLastPointAndMovesWithoutPressDoNothing) {
    ZoomGesture g;
    EXPECT_FALSE(g.Move(10, 10));
    g.Press(0, 0);
    EXPECT_TRUE(g.Move(5, 0));
    // Once dragging, small moves pan too.
    const auto step = g.Move(6, 1);
    // The step runs from the last point (5, 0), not from the press, and its travel of 2 would be
    // too short to start a drag.
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->first, 1);
    EXPECT_DOUBLE_EQ(step->second, 1);
    EXPECT_TRUE(g.Dragging());
    EXPECT_FALSE(g.Release());
}

}  // namespace
}  // namespace selvano
