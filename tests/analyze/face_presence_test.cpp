#include <gtest/gtest.h>

#include <string>

#include "analyze_test_support.h"
#include "core/analyze/face_analyzer.h"

namespace selvano {
namespace {

// A 640 x 640 frame (the detector sees it at scale 1) of one grey level with
// a bright patch around the small contract detection at (328, 164).
SourceImage Frame(std::uint8_t ground, bool brightPatch) {
    const int w = 640, h = 640;
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool patch = brightPatch && x >= 240 && x < 420 && y >= 80 && y < 250;
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = p[1] = p[2] = patch ? 230 : ground;
        }
    }
    return SourceImage(w, h, std::move(px));
}

bool HasNote(const FaceAnalysis& a, const std::string& start) {
    for (const std::string& note : a.Notes)
        if (note.rfind(start, 0) == 0) return true;
    return false;
}

// A detection counts as a face only when the landmark model's face presence
// is at least one half; a missing presence output (0.5) counts.
TEST(FaceAnalyzerPresence, DetectionBelowOneHalfIsNoFace) {
    struct Row {
        const char* Model;
        bool Face;
    };
    const Row rows[] = {
        {"lm_logit_low.onnx", false},
        {"lm_plain.onnx", true},
        {"lm_logit_high.onnx", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Model);
        auto pool = test::ContractPool({{"yunet", "yunet_one.onnx"}, {"face-landmarker", row.Model}});
        FaceAnalyzer analyzer(*pool);
        SourceImage source = Frame(128, false);
        const FaceAnalysis a = analyzer.Analyze(source, SourceFormat::Png, std::nullopt, {}, false);
        EXPECT_EQ(a.HasFace(), row.Face);
        EXPECT_EQ(a.FaceCount, row.Face ? 1 : 0);
        EXPECT_EQ(HasNote(a, "Yüz bulunamadı."), !row.Face);
        if (row.Face) {
            EXPECT_FALSE(HasNote(a, "Yüz sayılmadı"));
            EXPECT_TRUE(a.Metrics.has_value());
        } else {
            EXPECT_TRUE(HasNote(a, "Yüz sayılmadı: algılama puanı 0.90, yüz olasılığı 0.50 (< 0.50)."));
            EXPECT_FALSE(a.Gate.has_value());
            EXPECT_FALSE(a.Metrics.has_value());
        }
    }
}

// The larger detection is no face: the next one is measured, and only it
// counts. With both dark, the frame has no face.
TEST(FaceAnalyzerPresence, NonFaceGivesWayToTheNextDetection) {
    auto pool = test::ContractPool({{"yunet", "yunet_two.onnx"}, {"face-landmarker", "lm_bright.onnx"}});
    FaceAnalyzer analyzer(*pool);

    SourceImage source = Frame(20, true);
    const FaceAnalysis a = analyzer.Analyze(source, SourceFormat::Png, std::nullopt, {}, false);
    ASSERT_TRUE(a.HasFace());
    EXPECT_NEAR(a.Face->Cx(), 328, 1e-3);
    EXPECT_NEAR(a.Face->W, 64, 1e-3);
    EXPECT_EQ(a.FaceCount, 1);
    EXPECT_EQ(a.Sheet.SimilarFaces, 1);
    EXPECT_FALSE(a.MultipleFaces());
    EXPECT_GT(a.Landmarks->Confidence, 0.99f);
    EXPECT_TRUE(HasNote(a, "Yüz sayılmadı: algılama puanı 0.90, yüz olasılığı 0.00 (< 0.50)."));

    SourceImage dark = Frame(20, false);
    const FaceAnalysis none = analyzer.Analyze(dark, SourceFormat::Png, std::nullopt, {}, false);
    EXPECT_FALSE(none.HasFace());
    EXPECT_EQ(none.FaceCount, 0);
    int dropped = 0;
    for (const std::string& note : none.Notes) dropped += note.rfind("Yüz sayılmadı", 0) == 0;
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(none.Notes.back(), "Yüz bulunamadı.");
}

}  // namespace
}  // namespace selvano
