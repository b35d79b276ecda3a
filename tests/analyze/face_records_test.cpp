/*
 * Pins the rules of the plain records that carry an analysis: integer rectangles, the detected
 * face, the measured metrics with their pass, warn and fail levels, and the analysis that joins
 * them. Most level rows start from one passing set of metrics and change a field or two, so a
 * failing row points at a single rule. Values on and just beyond a limit show which side the limit
 * belongs to, and NaN stands for a value that was not measured.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/analyze/face.h"
#include "core/analyze/face_analysis.h"
#include "core/analyze/face_metrics.h"
#include "core/analyze/rect_i.h"

namespace selvano {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(RectI, IntersectAndScale) {
    struct Case {
        RectI A, B, Want;
    };
    for (const Case& c : std::vector<Case>{
             {{10, 10, 20, 20}, {30, 0, 40, 40}, {30, 10, 30, 20}},  // disjoint: width 0
             {{0, 0, 10, 10}, {5, 5, 15, 15}, {5, 5, 10, 10}},
             {{0, 0, 10, 10}, {2, 20, 8, 30}, {2, 20, 8, 20}},       // disjoint below
             {{0, 0, 10, 10}, {-5, -5, 20, 20}, {0, 0, 10, 10}}}) {
        // The far edge is raised to the near edge when the two do not meet: in the first row right
        // would be 20 with left at 30, so it becomes 30 and the width is 0, not -10.
        RectI r = c.A.Intersect(c.B);
        EXPECT_EQ(r, c.Want);
        EXPECT_GE(r.Width(), 0);
        EXPECT_GE(r.Height(), 0);
    }
    // Scaling rounds outwards so that the result covers the whole scaled area: 4.5 goes down to 4
    // and 10.5 up to 11. Below zero the near edge still moves away, from -1.5 to -2.
    EXPECT_EQ((RectI{3, 3, 7, 7}.Scale(1.5)), (RectI{4, 4, 11, 11}));
    EXPECT_EQ((RectI{-3, -3, 7, 7}.Scale(0.5)), (RectI{-2, -2, 4, 4}));
    // The products, plus and minus 8 billion, do not fit an int and must stop at its limits
    // instead of wrapping.
    RectI huge = RectI{-2'000'000'000, 0, 2'000'000'000, 1}.Scale(4);
    EXPECT_EQ(huge.Left, std::numeric_limits<int>::min());
    EXPECT_EQ(huge.Right, std::numeric_limits<int>::max());
}

TEST(Face, ScaledAndEquality) {
    Face f{10, 20, 30, 40, 0.9f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_FLOAT_EQ(f.Cx(), 25);
    EXPECT_FLOAT_EQ(f.Cy(), 40);
    EXPECT_FLOAT_EQ(f.Area(), 1200);
    // The factor applies before the offsets: x is 10 * 2 + 5 = 25 and y is 20 * 2 - 1 = 39. Sizes
    // take the factor only, key points take both, and the score is unchanged.
    Face s = f.Scaled(2, 5, -1);
    EXPECT_EQ(s, (Face{25, 39, 60, 80, 0.9f, {7, 3, 11, 7, 15, 11, 19, 15, 23, 19}}));

    // Plain float comparison would make a face with a NaN score differ from itself, so equality
    // has to handle that case.
    Face n = f;
    n.Score = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(n, n) << "NaN equals NaN";
    Face k = f;
    k.Kps[9] = 11;
    EXPECT_NE(k, f);
}

struct LevelCase {
    const char* Name;
    FaceMetrics M;
    // A pointer to the rule under test, which lets one loop run different member functions.
    CheckLevel (FaceMetrics::*Rule)() const;
    CheckLevel Want;
};

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
FaceMetrics With(void (*set)(FaceMetrics&)) {
    // A face that passes everything.
    FaceMetrics m(0, 0, 0, 0.3, 0.3, 0, 0, 0, 0, 100, 0);
    set(m);
    return m;
}

TEST(FaceMetrics, LevelRules) {
    using F = FaceMetrics;
    // The worse eye decides: 0.19 fails even beside 0.5, while exactly 0.20 only warns. One NaN
    // eye makes the rule pass, although 0.1 alone would fail. Yaw 5 and pitch 6 still pass, and
    // the mouth limits 0.015 and 0.03 belong to the milder level.
    const std::vector<LevelCase> cases{
        {"ear_warn", With([](F& m) { m.EarB = 0.22; }), &F::EyesOpen, CheckLevel::Warn},
        {"ear_fail", With([](F& m) { m.EarA = 0.19; m.EarB = 0.5; }), &F::EyesOpen, CheckLevel::Fail},
        {"ear_edge", With([](F& m) { m.EarA = 0.24; m.EarB = 0.20; }), &F::EyesOpen, CheckLevel::Warn},
        {"ear_nan", With([](F& m) { m.EarA = NaN; m.EarB = 0.1; }), &F::EyesOpen, CheckLevel::Pass},
        {"mouth_03", With([](F& m) { m.MouthGap = 0.03; }), &F::MouthClosed, CheckLevel::Warn},
        {"mouth_031", With([](F& m) { m.MouthGap = 0.031; }), &F::MouthClosed, CheckLevel::Fail},
        {"mouth_015", With([](F& m) { m.MouthGap = 0.015; }), &F::MouthClosed, CheckLevel::Pass},
        {"smile", With([](F& m) { m.SmileLift = -0.046; }), &F::Neutral, CheckLevel::Warn},
        {"smile_edge", With([](F& m) { m.SmileLift = -0.045; }), &F::Neutral, CheckLevel::Pass},
        {"gaze_left", With([](F& m) { m.GazeH = -0.13; }), &F::Gaze, CheckLevel::Warn},
        {"gaze_v_ignored", With([](F& m) { m.GazeV = 0.5; }), &F::Gaze, CheckLevel::Pass},
        {"yaw_m9", With([](F& m) { m.YawDeg = -9; }), &F::Pose, CheckLevel::Fail},
        {"pitch_11", With([](F& m) { m.PitchDeg = 11; }), &F::Pose, CheckLevel::Fail},
        {"yaw4_pitch7", With([](F& m) { m.YawDeg = 4; m.PitchDeg = 7; }), &F::Pose, CheckLevel::Warn},
        {"yaw5_pitch6", With([](F& m) { m.YawDeg = 5; m.PitchDeg = 6; }), &F::Pose, CheckLevel::Pass},
        {"sharp_80", With([](F& m) { m.EyeSharpness = 80; }), &F::Sharp, CheckLevel::Pass},
        {"sharp_79_9", With([](F& m) { m.EyeSharpness = 79.9; }), &F::Sharp, CheckLevel::Warn},
        {"sharp_39_9", With([](F& m) { m.EyeSharpness = 39.9; }), &F::Sharp, CheckLevel::Fail},
        {"roll_m13", With([](F& m) { m.RollDeg = -13; }), &F::Roll, CheckLevel::Warn},
        {"backdrop_nan", With([](F&) {}), &F::BackgroundShadow, CheckLevel::Pass},
        {"backdrop_13", With([](F& m) { m.BackgroundUnevenness = 13; }), &F::BackgroundShadow, CheckLevel::Warn},
        {"shadow_m13", With([](F& m) { m.ShadowDeltaL = -13; }), &F::Shadow, CheckLevel::Warn},
    };
    for (const LevelCase& c : cases) EXPECT_EQ((c.M.*c.Rule)(), c.Want) << c.Name;
}

TEST(FaceMetrics, ExposureAndPitchWord) {
    FaceMetrics m(0, 0, 0, 0.3, 0.3, 0, 0, 0, 0, 100, 0);
    m.FaceClipHigh = 0.01;
    EXPECT_EQ(m.ExposureLevel(45), CheckLevel::Warn);
    EXPECT_EQ(m.ExposureLevel(65), CheckLevel::Pass);
    EXPECT_EQ(m.ExposureLevel(39.9), CheckLevel::Fail);
    EXPECT_EQ(m.ExposureLevel(81), CheckLevel::Warn);
    m.FaceClipHigh = 0.2;
    EXPECT_EQ(m.ExposureLevel(65), CheckLevel::Fail);
    // An unmeasured lightness passes even with the clipped share at 0.2, which failed at lightness
    // 65 just above.
    EXPECT_EQ(m.ExposureLevel(NaN), CheckLevel::Pass);
    m.FaceClipHigh = 0.06;
    EXPECT_EQ(m.ExposureLevel(65), CheckLevel::Warn);

    // Only a pitch above zero reads as down; zero and NaN both fall to the other word, since a
    // comparison with NaN is false.
    EXPECT_EQ(m.PitchWord(), "baş yukarı");
    m.PitchDeg = 0.1;
    EXPECT_EQ(m.PitchWord(), "baş aşağı");
    m.PitchDeg = NaN;
    EXPECT_EQ(m.PitchWord(), "baş yukarı");
    EXPECT_TRUE(std::isnan(FaceMetrics().FaceLstar));
}

TEST(FaceAnalysis, WithoutFace) {
    FaceAnalysis a;
    a.Sheet = {false, 0, 1, {0, 0, 40, 30}, "no-face"};
    EXPECT_FALSE(a.HasFace());
    EXPECT_FALSE(a.MultipleFaces());
    EXPECT_EQ(a.FaceCount, 0);
    EXPECT_FALSE(a.Gate || a.Landmarks || a.Metrics || a.Head);

    a.Face = Face{};
    EXPECT_FALSE(a.HasFace()) << "a face needs its landmarks";
    a.Landmarks = std::make_shared<Landmarks>();
    EXPECT_TRUE(a.HasFace());
    // The copy shares the same landmarks object, so the two are equal; the next step gives it a
    // separate object with identical points, and that alone makes them differ.
    FaceAnalysis b = a;
    EXPECT_EQ(a, b);
    b.Landmarks = std::make_shared<Landmarks>(*a.Landmarks);
    EXPECT_NE(a, b) << "landmarks compare by identity";
}

}  // namespace
}  // namespace selvano
