/*
 * Checks the landmarker by geometry: the contract models return fixed crop points, so expected
 * source points come from applying the crop transform to known crop positions. The first pass
 * takes its crop from the detected box and eye line, the second from the mesh the first one found.
 * Later tests cover the presence value, the failure without a mesh, and the point arithmetic of
 * landmarks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analyze_test_support.h"
#include "core/analyze/face_landmarker.h"
#include "core/base/errors.h"

namespace selvano {
namespace {

// The contract models place point 0 at crop (64, 64), point 234 at
// (192, 192), the irises level at (100, 120) and (156, 120); the mesh spans
// the square 64..192.
constexpr double kRad = 3.141592653589793 / 180;

SourceImage Grey(int w, int h) {
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 128);
    return SourceImage(w, h, std::move(px));
}

// The eyes stay 100 pixels apart in x, so eyeRise alone sets the tilt; image y grows downwards, so
// a positive value lowers the second eye.
Face FaceAt(float cx, float cy, float w, float h, float eyeRise) {
    Face f{cx - w / 2, cy - h / 2, w, h, 0.9f, {}};
    f.Kps = {cx - 50, cy - 20, cx + 50, cy - 20 + eyeRise, cx, cy, cx - 30, cy + 40, cx + 30, cy + 40};
    return f;
}

void ExpectPoint(const Landmarks& lm, int j, PointD want) {
    EXPECT_NEAR(lm.X[j], want.X, 1e-2) << "point " << j;
    EXPECT_NEAR(lm.Y[j], want.Y, 1e-2) << "point " << j;
}

TEST(FaceLandmarkerCrop, CentreSizeAndScale) {
    Affine m = FaceLandmarker::CropTransform(500, 400, 360, 0);
    // The crop is 256 pixels wide, so one crop pixel covers 360 / 256 source pixels and the corner
    // lies 128 * 1.40625 = 180 pixels from the centre on both axes.
    EXPECT_NEAR(m.Scale(), 1.40625, 1e-12);
    PointD c = m.Apply(128, 128);
    EXPECT_NEAR(c.X, 500, 1e-9);
    EXPECT_NEAR(c.Y, 400, 1e-9);
    PointD corner = m.Apply(0, 0);
    EXPECT_NEAR(corner.X, 320, 1e-9);
    EXPECT_NEAR(corner.Y, 220, 1e-9);
    // Turned 90 degrees clockwise: the crop's x axis points down the source.
    PointD right = FaceLandmarker::CropTransform(0, 0, 256, 90).Apply(129, 128);
    EXPECT_NEAR(right.X, 0, 1e-9);
    EXPECT_NEAR(right.Y, 1, 1e-9);
}

TEST(FaceLandmarkerRun, PassesFollowTheBoxThenTheMesh) {
    auto pool = test::ContractPool({{"face-landmarker", "lm_plain.onnx"}});
    FaceLandmarker lmk(*pool);
    SourceImage src = Grey(1000, 800);
    for (float rise : {0.0f, 10.0f, -30.0f}) {
        SCOPED_TRACE(rise);
        // A 200 x 240 box centred at (500, 400): first crop 360 pixels.
        Face face = FaceAt(500, 400, 200, 240, rise);
        double angle = std::atan2(rise, 100.0) / kRad;
        if (rise == 10.0f) {
            EXPECT_NEAR(angle, 5.71, 0.005);
        }

        Landmarks one = lmk.Run(src, face, 1);
        Affine m1 = FaceLandmarker::CropTransform(500, 400, 360, angle);
        ExpectPoint(one, 0, m1.Apply(64, 64));
        ExpectPoint(one, 234, m1.Apply(192, 192));
        ExpectPoint(one, 468, m1.Apply(100, 120));
        // Depth must follow the crop's scale as x and y do: 1.40625 here, about 1.0547 after the
        // second pass.
        EXPECT_NEAR(one.Z[0], 360.0 / 256, 1e-5);

        // The mesh spans half the first crop, so the second is 0.75 of it,
        // on the same centre and the iris line's angle.
        Landmarks two = lmk.Run(src, face, 2);
        // The mesh is 128 crop pixels wide, or 180 source pixels at the first scale; 1.5 times
        // that gives 270.
        Affine m2 = FaceLandmarker::CropTransform(500, 400, 270, angle);
        ExpectPoint(two, 0, m2.Apply(64, 64));
        ExpectPoint(two, 473, m2.Apply(156, 120));
        EXPECT_NEAR(two.Z[0], 270.0 / 256, 1e-5);
    }
}

TEST(FaceLandmarkerRun, PresenceAndMissingMesh) {
    SourceImage src = Grey(300, 300);
    Face face = FaceAt(150, 150, 100, 100, 0);
    auto plain = test::ContractPool({{"face-landmarker", "lm_plain.onnx"}});
    EXPECT_FLOAT_EQ(FaceLandmarker(*plain).Run(src, face, 1).Confidence, 0.5f);
    auto logit = test::ContractPool({{"face-landmarker", "lm_logit.onnx"}});
    // A presence logit of 2 passes through the sigmoid and becomes about 0.881.
    EXPECT_NEAR(FaceLandmarker(*logit).Run(src, face, 1).Confidence, 1 / (1 + std::exp(-2.0)), 1e-6);

    auto noMesh = test::ContractPool({{"face-landmarker", "lm_no_mesh.onnx"}});
    try {
        FaceLandmarker(*noMesh).Pass(src, 150, 150, 100, 0);
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "no failure";
    } catch (const InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "landmark çıktısı yok");
    }
    // A crop reaching far outside the image still runs.
    EXPECT_NO_THROW(FaceLandmarker(*plain).Pass(src, -500, 900, 2000, 30));
}

TEST(Landmarks, TransformBoundsAndDistance) {
    Landmarks lm;
    for (int i = 0; i < Landmarks::Count; ++i) {
        lm.X[i] = static_cast<float>(i % 10);
        lm.Y[i] = static_cast<float>(i % 7);
        lm.Z[i] = 1.5f;
    }
    lm.X[470] = 1000;  // an iris point far outside the mesh
    lm.Y[475] = -50;
    lm.Confidence = 0.75f;
    // Only the first 468 points count, so the iris outliers at 470 and 475 must not widen the box.
    EXPECT_EQ(lm.Bounds(468), (std::array<float, 4>{0, 0, 9, 6}));
    const float big = std::numeric_limits<float>::max();
    // With no points the starting extremes remain: an inverted box, minimum above maximum, not a
    // usable area.
    EXPECT_EQ(lm.Bounds(0), (std::array<float, 4>{big, big, -big, -big}));
    EXPECT_FLOAT_EQ(lm.Dist(3, 0), std::sqrt(9.0f + 9.0f));

    Landmarks t = lm.Transform(Affine::RotateScale(0, 2));
    EXPECT_FLOAT_EQ(t.X[470], 2000);
    EXPECT_FLOAT_EQ(t.Y[475], -100);
    EXPECT_FLOAT_EQ(t.Z[5], 3);
    EXPECT_FLOAT_EQ(t.Confidence, 0.75f);
    // The rotation comes first: point 3 goes from (3, 3) to (-3, 3), then to (7, 3). Shifting
    // first would give (-3, 13).
    Landmarks moved = lm.Transform(Affine::RotateScale(90, 1).Then(Affine::Translate(10, 0)));
    EXPECT_NEAR(moved.X[3], 10 - 3, 1e-5);
    EXPECT_NEAR(moved.Y[3], 3, 1e-5);
    EXPECT_FLOAT_EQ(moved.Z[3], 1.5f);
}

}  // namespace
}  // namespace selvano
