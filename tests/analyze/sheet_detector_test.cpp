#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analyze/sheet_detector.h"

namespace selvano {
namespace {

using Band = SheetDetector::Band;

// White paper with grey rectangles ("photos") on it.
Rgb Paper(int w, int h, const std::vector<RectI>& photos, float paper = 1.0f) {
    Rgb img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = paper;
            for (const RectI& p : photos)
                if (x >= p.Left && x < p.Right && y >= p.Top && y < p.Bottom) v = 0.4f;
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            img.R[i] = img.G[i] = img.B[i] = v;
        }
    return img;
}

Face FaceAt(float cx, float cy, float w, float h) { return {cx - w / 2, cy - h / 2, w, h, 0.9f, {}}; }

TEST(SheetIntervals, Bands) {
    struct Case {
        const char* Name;
        std::vector<Band> WhiteRuns;  // of 100 lines
        std::vector<Band> Want;
    };
    const std::vector<Case> cases{
        {"no_white", {}, {{0, 100}}},
        {"all_white", {{0, 100}}, {{0, 100}}},
        {"two_photos", {{0, 10}, {50, 60}, {95, 100}}, {{10, 50}, {60, 95}}},
        {"thin_inner_line", {{50, 51}}, {{0, 100}}},
        {"thin_edge_line", {{0, 1}}, {{1, 100}}},
        {"two_line_gap", {{50, 52}}, {{0, 50}, {52, 100}}},
        {"short_photo", {{0, 40}, {47, 100}}, {{0, 100}}},  // 7 lines: under 8 %
    };
    for (const Case& c : cases) {
        std::vector<int> counts(100, 0);
        for (auto [a, b] : c.WhiteRuns)
            for (int i = a; i < b; ++i) counts[i] = 97;  // exactly 97 % of 100
        EXPECT_EQ(SheetDetector::Intervals(counts, 100, 100), c.Want) << c.Name;
    }
    std::vector<int> almost(100, 96);
    EXPECT_EQ(SheetDetector::Intervals(almost, 100, 100), (std::vector<Band>{{0, 100}}));
}

struct SheetCase {
    const char* Name;
    Rgb Image;
    std::vector<Face> Faces;
    SheetResult Want;
};

TEST(SheetAnalyse, Cases) {
    // 2 x 2 grid: photos 180 x 130 at x 20 / 220 and y 20 / 170 on 420 x 320.
    const std::vector<RectI> grid{{20, 20, 200, 150}, {220, 20, 400, 150}, {20, 170, 200, 300}, {220, 170, 400, 300}};
    const Rgb sheet = Paper(420, 320, grid);
    const std::vector<SheetCase> cases{
        {"no_face", Paper(400, 300, {}, 0.5f), {}, {false, 0, 1, {0, 0, 400, 300}, "no-face"}},
        {"plain_backdrop", Paper(400, 300, {}, 0.5f), {FaceAt(200, 150, 80, 100)},
         {false, 1, 1, {0, 0, 400, 300}, "full"}},
        {"thin_white_line", Paper(400, 300, {{0, 0, 400, 150}, {0, 151, 400, 300}}), {FaceAt(200, 150, 80, 100)},
         {false, 1, 1, {0, 0, 400, 300}, "full"}},
        {"photo_on_paper", Paper(400, 300, {{100, 60, 300, 240}}), {FaceAt(200, 150, 80, 100)},
         {false, 1, 1, {94, 56, 306, 244}, "margin"}},
        {"smaller_second_face", Paper(400, 300, {}, 0.5f), {FaceAt(100, 150, 100, 100), FaceAt(300, 150, 60, 60)},
         {false, 1, 1, {0, 0, 400, 300}, "full"}},
        // Cell of the largest face plus the margin, trimmed to the photo's
        // bottom and sides; the top is never trimmed.
        {"grid_2x2", sheet,
         {FaceAt(310, 85, 60, 70), FaceAt(110, 85, 62, 72), FaceAt(110, 235, 60, 70), FaceAt(310, 235, 60, 70)},
         {true, 4, 4, {20, 16, 200, 150}, "grid+trim"}},
        // Faces near the shared edge: the midpoint cuts into the margin.
        {"grid_2x2_faces_near_gap", sheet, {FaceAt(150, 85, 62, 72), FaceAt(250, 85, 60, 70)},
         {true, 2, 2, {20, 16, 200, 150}, "grid+faces+trim"}},
        // Two people side by side on a backdrop: no paper between them, so
        // several faces rather than a sheet; the region is still split.
        {"two_faces_no_paper", Paper(400, 300, {}, 0.5f), {FaceAt(100, 150, 80, 100), FaceAt(300, 150, 80, 100)},
         {false, 2, 1, {0, 0, 200, 300}, "faces"}},
    };
    for (const SheetCase& c : cases) {
        SheetResult r = SheetDetector::Analyse(c.Image, c.Faces);
        EXPECT_EQ(r, c.Want) << c.Name << ": got " << r.IsSheet << " " << r.SimilarFaces << " " << r.Cells << " ("
                             << r.Region.Left << ", " << r.Region.Top << ", " << r.Region.Right << ", "
                             << r.Region.Bottom << ") " << r.How;
    }
}

TEST(SheetTrimPaper, LeavesRegionWithoutWhite) {
    Rgb grey = Paper(100, 80, {}, 0.5f);
    BoolMap white = SheetDetector::WhiteMask(grey);
    std::string how = "faces";
    RectI r = SheetDetector::TrimPaper(white, 100, 80, {-5, 0, 120, 80}, FaceAt(50, 30, 20, 20), how);
    EXPECT_EQ(r, (RectI{-5, 0, 120, 80}));
    EXPECT_EQ(how, "faces");
}

}  // namespace
}  // namespace selvano
