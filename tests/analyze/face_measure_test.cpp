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
    // The score is a float product: the float just above 0.45 confirms, the
    // float nearest 0.45 (slightly below it) does not.
    const double f45 = static_cast<double>(0.45f);
    const double above = static_cast<double>(std::nextafter(0.45f, 1.0f));
    const std::vector<Case> cases{
        {"confirmed", {0.6, -1, -1, -1}, 0, "exif-confirmed", 0.6},
        {"confirmed_above_045", {above, 0.9, -1, -1}, 0, "exif-confirmed", above},
        {"searched_at_045", {f45, 0.9, -1, -1}, 1, "face-overrides-exif", 0.9},
        {"on_its_side", {-1, 0.7, -1, -1}, 1, "face-overrides-exif", 0.7},
        {"upside_down", {0.1, -1, 0.8, 0.81}, 2, "face-overrides-exif", 0.8},
        {"small_gain_kept", {0.30, 0.31, -1, -1}, 0, "exif-kept-low-confidence", 0.30},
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
