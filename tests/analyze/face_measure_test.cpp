// The measurement steps of the analyzer and the embedder's alignment, on
// hand-built landmarks and images.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/analyze/face_analyzer.h"
#include "core/analyze/sface_embedder.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"

namespace selvano {
namespace {

SourceImage Uniform(int w, int h, std::uint8_t v) {
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, v);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return SourceImage(w, h, std::move(px));
}

// Every point at (500, 350); forehead, chin and irises placed.
Landmarks Level(float irisY2 = 300) {
    Landmarks lm;
    lm.X.fill(500);
    lm.Y.fill(350);
    lm.X[10] = 500, lm.Y[10] = 200;
    lm.X[152] = 500, lm.Y[152] = 500;
    lm.X[468] = 450, lm.Y[468] = 300;
    lm.X[473] = 550, lm.Y[473] = irisY2;
    lm.Confidence = 0.9f;
    return lm;
}

TEST(FaceGeometry, LevelFace) {
    HeadGeometry g = FaceAnalyzer::Geometry(Level());
    EXPECT_NEAR(g.UpX, 0, 1e-12);
    EXPECT_NEAR(g.UpY, -1, 1e-12);
    EXPECT_NEAR(g.HeadHeightPx, 384, 1e-9);
    EXPECT_NEAR(g.CrownX, 500, 1e-9);
    EXPECT_NEAR(g.CrownY, 116, 1e-9);
    EXPECT_EQ(g.EyeMidX, 500);
    EXPECT_EQ(g.EyeMidY, 300);
    EXPECT_EQ(g.CrownMode, "skull-estimate");
}

// A level face with both eyes, lids and lips placed: eyes 60 pixels wide
// with corners on row 300, lids 10 pixels above and below, irises centred,
// lips closed and level, everything at depth 0.
Landmarks MeasuredFace() {
    Landmarks lm = Level();
    auto put = [&](int i, float x, float y) { lm.X[i] = x, lm.Y[i] = y; };
    // Subject's right eye (image left): corners 33 and 133, lids 160/144 and 158/153.
    put(33, 420, 300), put(133, 480, 300);
    put(160, 440, 290), put(158, 460, 290), put(144, 440, 310), put(153, 460, 310);
    // Left eye: corners 362 and 263, lids 387/373 and 385/380, opened wider.
    put(362, 520, 300), put(263, 580, 300);
    put(385, 540, 285), put(387, 560, 285), put(380, 540, 315), put(373, 560, 315);
    put(468, 450, 300), put(473, 550, 300);
    // Lips: inner upper 13, inner lower 14, corners 61 and 291.
    put(13, 500, 424), put(14, 500, 424), put(61, 470, 424), put(291, 530, 424);
    // Cheek edges 234 (image left) and 454.
    put(234, 400, 350), put(454, 600, 350);
    return lm;
}

struct MeasureCase {
    const char* Name;
    std::function<void(Landmarks&)> Change;
    double FaceMetrics::*Member;
    double Want;
};

// Each row pins one formula with a value worked out by hand; a flipped sign,
// a lost offset or a swapped point pair gives another value.
const std::vector<MeasureCase>& MeasureCases() {
    static const std::vector<MeasureCase> cases{
        // atan2(0, 300) - 10: the level head reads 10 degrees down.
        {"pitch_offset", [](Landmarks&) {}, &FaceMetrics::PitchDeg, -10},
        // Chin 30 pixels deeper than the forehead: atan2(30, 300) - 10.
        {"pitch_chin_back", [](Landmarks& l) { l.Z[152] = 30; }, &FaceMetrics::PitchDeg, 5.710593 - 10},
        {"yaw_level", [](Landmarks&) {}, &FaceMetrics::YawDeg, 0},
        // Image-right cheek 20 pixels deeper: atan2(20, 200).
        {"yaw_right_cheek_back", [](Landmarks& l) { l.Z[454] = 20; }, &FaceMetrics::YawDeg, 5.710593},
        // (20 + 20) / (2 * 60); pairing 160 with 153 would give 0.471.
        {"ear_right_eye", [](Landmarks&) {}, &FaceMetrics::EarA, 1.0 / 3},
        // (30 + 30) / (2 * 60); pairing 387 with 380 would give 0.601.
        {"ear_left_eye", [](Landmarks&) {}, &FaceMetrics::EarB, 0.5},
        // A lower lid point raised to the corner line halves that pair.
        {"ear_one_lid_pair", [](Landmarks& l) { l.Y[144] = 300; }, &FaceMetrics::EarA, (10.0 + 20) / 120},
        {"mouth_closed", [](Landmarks&) {}, &FaceMetrics::MouthGap, 0},
        // Lower inner lip 9 pixels below the upper one, face 300 high.
        {"mouth_open", [](Landmarks& l) { l.Y[14] = 433; }, &FaceMetrics::MouthGap, 0.03},
        // Lips that cross read as closed, not as a gap.
        {"mouth_crossed", [](Landmarks& l) { l.Y[14] = 415; }, &FaceMetrics::MouthGap, 0},
        // Corners 9 pixels above the lips' middle: minus is up.
        {"smile_corners_up",
         [](Landmarks& l) {
             l.Y[61] = 415;
             l.Y[291] = 415;
         },
         &FaceMetrics::SmileLift, -0.03},
        {"smile_corners_down",
         [](Landmarks& l) {
             l.Y[61] = 430;
             l.Y[291] = 436;
         },
         &FaceMetrics::SmileLift, 0.03},
        {"gaze_centred", [](Landmarks&) {}, &FaceMetrics::GazeH, 0},
        // Right iris at 0.6 of its eye, left iris centred: (0.1 + 0) / 2.
        {"gaze_right_iris_moved", [](Landmarks& l) { l.X[468] = 456; }, &FaceMetrics::GazeH, 0.05},
        // Left iris at 0.3 of its eye: (0 - 0.2) / 2.
        {"gaze_left_iris_moved", [](Landmarks& l) { l.X[473] = 538; }, &FaceMetrics::GazeH, -0.1},
        // Both irises 6 pixels below the corner line, eyes 60 wide.
        {"gaze_down",
         [](Landmarks& l) {
             l.Y[468] = 306;
             l.Y[473] = 306;
         },
         &FaceMetrics::GazeV, 0.1},
        // Right eye's corners 6 pixels below its iris: (-6 + 0) / 2 / 60.
        {"gaze_up_right_eye",
         [](Landmarks& l) {
             l.Y[33] = 306;
             l.Y[133] = 306;
         },
         &FaceMetrics::GazeV, -0.05},
    };
    return cases;
}

class FaceMeasureTable : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(FaceMeasureTable, PinsTheFormula) {
    const SourceImage grey = Uniform(1000, 800, 128);
    Landmarks lm = MeasuredFace();
    GetParam().Change(lm);
    const FaceMetrics m = FaceAnalyzer::Measure(grey, lm, FaceAnalyzer::Geometry(lm));
    EXPECT_NEAR(m.*GetParam().Member, GetParam().Want, 1e-4);

    // The same face rolled by 25 degrees about a far point and moved: the
    // measures are taken on the levelled face, so only the roll changes.
    const Affine turn = Affine::Translate(-300, -900).Then(Affine::RotateScale(25, 1)).Then(Affine::Translate(350, 700));
    const Landmarks rolled = lm.Transform(turn);
    const FaceMetrics r = FaceAnalyzer::Measure(grey, rolled, FaceAnalyzer::Geometry(rolled));
    EXPECT_NEAR(r.*GetParam().Member, GetParam().Want, 1e-3) << "rolled";
    EXPECT_NEAR(std::abs(r.RollDeg - m.RollDeg), 25, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, FaceMeasureTable, ::testing::ValuesIn(MeasureCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FaceMeasure, RollAndUniformCrop) {
    Landmarks lm = Level();
    lm.X[468] = 400, lm.Y[468] = 300;
    lm.X[473] = 500, lm.Y[473] = 310;
    SourceImage grey = Uniform(1000, 800, 128);
    FaceMetrics m = FaceAnalyzer::Measure(grey, lm, FaceAnalyzer::Geometry(lm));
    EXPECT_NEAR(m.RollDeg, 5.7106, 1e-3);
    EXPECT_NEAR(m.EyeSharpness, 0, 1e-6);
    EXPECT_NEAR(m.ShadowDeltaL, 0, 1e-9);
    EXPECT_NEAR(m.FaceLstar, FaceAnalyzer::Lstar(128 / 255.0), 0.05);
    EXPECT_EQ(m.FaceClipHigh, 0);
    EXPECT_EQ(m.LensGlare, 0);
    EXPECT_TRUE(std::isnan(m.BackgroundUnevenness));
}

TEST(FaceMeasure, QualityCountsAndTinyEyes) {
    Landmarks lm = Level();
    FaceAnalyzer::QualityValues white =
        FaceAnalyzer::Quality(Uniform(1000, 800, 255), lm, FaceAnalyzer::Geometry(lm), 0);
    EXPECT_EQ(white[3], 1);  // every skin pixel clipped
    EXPECT_EQ(white[4], 0);
    EXPECT_EQ(white[5], 1);  // every glare pixel bright
    EXPECT_NEAR(white[2], 100, 0.01);

    FaceAnalyzer::QualityValues black = FaceAnalyzer::Quality(Uniform(1000, 800, 0), lm, FaceAnalyzer::Geometry(lm), 0);
    EXPECT_EQ(black[4], 1);
    EXPECT_EQ(black[3], 0);

    lm.X[473] = 453;  // irises 3 pixels apart
    FaceAnalyzer::QualityValues tiny = FaceAnalyzer::Quality(Uniform(1000, 800, 128), lm, FaceAnalyzer::Geometry(lm), 0);
    EXPECT_EQ(tiny[0], 0);
    EXPECT_TRUE(std::isnan(tiny[2]));
}

TEST(FaceMeasure, EyeSharpnessSeesEdges) {
    // Stripes across the eye windows: the Laplacian varies.
    PixelVector<std::uint8_t> px(1000 * 800 * 4, 255);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            if ((x / 3) % 2 == 0)
                for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * 1000 + x) * 4 + c] = 40;
    Landmarks lm = Level();
    double sharp = FaceAnalyzer::Quality(SourceImage(1000, 800, std::move(px)), lm, FaceAnalyzer::Geometry(lm), 0)[0];
    EXPECT_GT(sharp, 1000);
}

// Grey of a given L*.
float GreyOf(double lstar) { return Srgb::EncodeExact(static_cast<float>(Srgb::LinFromLstar(lstar))); }

Rgb Paint(int w, int h, const std::function<double(int x, int y)>& lstar) {
    Rgb img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            img.R[i] = img.G[i] = img.B[i] = GreyOf(lstar(x, y));
        }
    return img;
}

TEST(FaceBackdrop, SidesAndTop) {
    // Face box 40 x 50 at (80, 80): the top band ends at row 50.
    const Face face{80, 80, 40, 50, 0.9f, {}};
    for (const auto& c : {std::pair{3.0, 10.0}, std::pair{6.0, 12.0}}) {
        const double spread = c.first, want = c.second;
        Rgb img = Paint(200, 200, [&](int x, int y) {
            if (y < 50) return x % 2 == 0 ? 50 - spread : 50 + spread;
            return x < 100 ? 80.0 : 70.0;
        });
        EXPECT_NEAR(FaceAnalyzer::Backdrop(img, face), want, 0.02) << spread;
    }
    // The face fills the frame: nothing above or beside it.
    Rgb small = Paint(60, 60, [](int, int) { return 50.0; });
    EXPECT_TRUE(std::isnan(FaceAnalyzer::Backdrop(small, Face{0, 20, 60, 60, 0.9f, {}})));
}

// Rows split over workers must give the one-thread value exactly: the top
// band's spread sums in row order.
TEST(FaceBackdrop, WorkersGiveTheOneThreadValue) {
    const Face face{300, 200, 160, 200, 0.9f, {}};
    Rgb img = Paint(800, 533, [](int x, int y) { return 40 + std::fmod(x * 0.37 + y * 0.11 + (x * y % 13), 30.0); });
    const int saved = Par::Threads;
    Par::Threads = 1;
    const double one = FaceAnalyzer::Backdrop(img, face);
    Par::Threads = 4;
    const double four = FaceAnalyzer::Backdrop(img, face);
    Par::Threads = saved;
    EXPECT_FALSE(std::isnan(one));
    EXPECT_EQ(one, four);
}

TEST(FaceHelpers, MedianLstarPreview) {
    std::vector<double> even{4, 1, 3, 2};
    EXPECT_EQ(FaceAnalyzer::Median(even), 3);
    EXPECT_NEAR(FaceAnalyzer::Lstar(1), 100, 1e-3);
    EXPECT_EQ(FaceAnalyzer::Lstar(0), 0);

    Rgb img(2, 1);
    img.R = {0.5f, 1.2f};
    img.G = {0.0f, -0.1f};
    img.B = {1.0f, 0.2f};
    SourceImage s = FaceAnalyzer::PreviewSource(img);
    std::vector<std::uint8_t> want{128, 0, 255, 255, 255, 0, 51, 255};
    EXPECT_EQ(std::vector<std::uint8_t>(s.Rgba8().begin(), s.Rgba8().end()), want);
}

TEST(FaceUpright, Keypoints) {
    struct Case {
        const char* Name;
        std::array<float, 10> Kps;
        bool Want;
    };
    const std::vector<Case> cases{
        {"upright", {40, 40, 60, 40, 50, 55, 42, 70, 58, 70}, true},
        {"upside_down", {60, 70, 40, 70, 50, 55, 58, 40, 42, 40}, false},
        {"on_its_side", {40, 60, 40, 40, 55, 50, 70, 58, 70, 42}, false},
        {"tilted_45", {40, 40, 60, 60, 45, 65, 30, 70, 45, 80}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FaceAnalyzer::IsUpright(Face{0, 0, 100, 100, 0.9f, c.Kps}), c.Want) << c.Name;
}

TEST(FaceUpright, Landmarks) {
    Landmarks lm = Level();
    lm.Y[1] = 380;  // nose tip between eyes and chin
    EXPECT_TRUE(FaceAnalyzer::LandmarksUpright(lm));
    Landmarks unsure = lm;
    unsure.Confidence = 0.49f;
    EXPECT_FALSE(FaceAnalyzer::LandmarksUpright(unsure));
    Landmarks flipped = lm;
    std::swap(flipped.Y[10], flipped.Y[152]);
    EXPECT_FALSE(FaceAnalyzer::LandmarksUpright(flipped));
    Landmarks steep = lm;
    steep.Y[473] = 420;  // iris line steeper than 45 degrees
    steep.Y[1] = 500;
    steep.Y[152] = 520;
    EXPECT_FALSE(FaceAnalyzer::LandmarksUpright(steep));
}

TEST(FaceOrient, Choose) {
    struct Case {
        const char* Name;
        std::array<double, 4> Scores;
        int Quarter;
        const char* Decision;
        double Score;
    };
    // A face on its side may still score up to about 0.8 unturned: only a
    // clear score confirms the frame, and a clearly better turn wins.
    const std::vector<Case> cases{
        {"confirmed", {0.9, -1, -1, -1}, 0, "exif-confirmed", 0.9},
        {"confirmed_at_085", {0.85, 0.95, -1, -1}, 0, "exif-confirmed", 0.85},
        {"sideways_mesh_beaten", {0.79, 0.94, -1, -1}, 1, "face-overrides-exif", 0.94},
        {"upright_unsure_kept", {0.6, -1, -1, -1}, 0, "exif-kept-low-confidence", 0.6},
        {"on_its_side", {-1, 0.7, -1, -1}, 1, "face-overrides-exif", 0.7},
        {"upside_down", {0.1, -1, 0.8, 0.81}, 2, "face-overrides-exif", 0.8},
        {"small_gain_kept", {0.30, 0.31, -1, -1}, 0, "exif-kept-low-confidence", 0.30},
        // A face cut by the frame's edge: 0.75 as it is, 0.81 on its side.
        {"cut_face_kept", {0.75, 0.81, -1, -1}, 0, "exif-kept-low-confidence", 0.75},
        {"turns_compared_closely", {-1, 0.7, 0.71, 0.73}, 3, "face-overrides-exif", 0.73},
        {"nothing_upright", {-1, -1, -1, -1}, 0, "no-upright-face", 0},
    };
    for (const Case& c : cases) {
        FaceAnalyzer::OrientResult r = FaceAnalyzer::Choose(c.Scores);
        EXPECT_EQ(r.Quarter, c.Quarter) << c.Name;
        EXPECT_EQ(r.Decision, c.Decision) << c.Name;
        EXPECT_EQ(r.Score, c.Score) << c.Name;
    }
}

TEST(SFaceAlign, SimilarityTransform) {
    const auto& t = SFaceEmbedder::Template;
    std::array<float, 10> same;
    for (int i = 0; i < 10; ++i) same[i] = static_cast<float>(t[i]);
    Affine id = SFaceEmbedder::AlignTransform(same);
    EXPECT_NEAR(id.A, 1, 1e-6);
    EXPECT_NEAR(id.D, 0, 1e-6);
    EXPECT_NEAR(id.C, 0, 1e-4);
    EXPECT_NEAR(id.F, 0, 1e-4);

    std::array<float, 10> moved;
    for (int i = 0; i < 5; ++i) {
        moved[2 * i] = static_cast<float>(t[2 * i] * 2 + 100);
        moved[2 * i + 1] = static_cast<float>(t[2 * i + 1] * 2 + 50);
    }
    Affine m = SFaceEmbedder::AlignTransform(moved);
    EXPECT_NEAR(m.A, 0.5, 1e-6);
    EXPECT_NEAR(m.D, 0, 1e-6);
    EXPECT_NEAR(m.C, -50, 1e-4);
    EXPECT_NEAR(m.F, -25, 1e-4);

    // A turned face maps back onto the template: the rotation's sign holds.
    Affine turn = Affine::RotateScale(30, 1.7).Then(Affine::Translate(300, 120));
    std::array<float, 10> turned;
    for (int i = 0; i < 5; ++i) {
        PointD p = turn.Apply(t[2 * i], t[2 * i + 1]);
        turned[2 * i] = static_cast<float>(p.X);
        turned[2 * i + 1] = static_cast<float>(p.Y);
    }
    Affine back = SFaceEmbedder::AlignTransform(turned);
    for (int i = 0; i < 5; ++i) {
        PointD q = back.Apply(turned[2 * i], turned[2 * i + 1]);
        EXPECT_NEAR(q.X, t[2 * i], 1e-3);
        EXPECT_NEAR(q.Y, t[2 * i + 1], 1e-3);
    }
}

TEST(SFaceAlign, Normalise) {
    FaceEmbedding zero = SFaceEmbedder::Normalise({0, 0, 0});
    EXPECT_EQ(zero.Values(), (std::vector<float>{0, 0, 0}));
    FaceEmbedding e = SFaceEmbedder::Normalise({3, 4});
    EXPECT_NEAR(e.Values()[0], 0.6f, 1e-7);
    EXPECT_NEAR(e.Values()[1], 0.8f, 1e-7);
}

}  // namespace
}  // namespace selvano
