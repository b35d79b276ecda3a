// Detection, landmarks and sheet recognition on the shared photographs with
// the real detector and landmark models.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze_test_support.h"
#include "core/analyze/face_landmarker.h"
#include "core/analyze/sheet_detector.h"
#include "core/analyze/yunet_detector.h"
#include "core/imaging/img.h"

namespace selvano {
namespace {

// Boxes found on such a preview are in preview pixels, so anything compared with the full image
// has to be scaled by the ratio of the two widths first.
constexpr int kPreviewEdge = 800;

struct Photo {
    const char* File;
    // The exact number of detections expected, so an extra face fails the test as much as a missed
    // one. With 0 the photo passes when nothing is found.
    int Faces;
};

// The table is a function-local static, built on the first call, so it exists whenever ValuesIn
// asks for it. File names must stay distinct once their punctuation has become underscores,
// because the test names are made from them.
const std::vector<Photo>& Photos() {
    static const std::vector<Photo> photos{
        {"fr_obama.jpg", 1},       {"fr_obama2.jpg", 1},       {"fr_obama_small.jpg", 1},
        {"fr_two_people.jpg", 2},  {"maxfr_Bryan.png", 1},     {"maxfr_Paul.jpeg", 1},
        {"maxfr_Paul2.jpeg", 1},   {"maxfe_neutral.jpeg", 1},  {"maxfe_surprised.jpeg", 1},
        {"maxfe_group.jpeg", 5},   {"maxfe_non_face.jpg", 0},  {"maxre_face.png", 1},
        {"maxre_woman.png", 1},    {"skimage_astronaut.png", 1}, {"skimage_coffee.png", 0},
        {"tf_grace_hopper.jpg", 1},
    };
    return photos;
}

class RealPhoto : public ::testing::TestWithParam<Photo> {
protected:
    void SetUp() override {
        SELVANO_REQUIRE_REAL_MODELS();
        path_ = test::SharedData() / "photos" / GetParam().File;
        // A skip in SetUp keeps the test body from running, so a missing photo is reported as
        // skipped and not as a failure.
        if (!std::filesystem::exists(path_)) GTEST_SKIP() << "photo absent: " << path_;
    }
    std::filesystem::path path_;
};

// Detection runs on a preview of at most 800 pixels, as the analyzer does;
// the landmarks on the full image.
TEST_P(RealPhoto, FacesAndLandmarks) {
    SourceImage src = test::LoadPhoto(path_);
    Rgb preview = src.Downscale(kPreviewEdge);
    // A 2000-pixel-wide source with an 800-pixel-wide preview gives 2.5. The same factor serves
    // both axes.
    float toSource = static_cast<float>(src.Width()) / static_cast<float>(preview.Width);
    std::vector<Face> faces = YuNetDetector(*test::RealPool()).Detect(preview, 0.6f, 0.3f);
    // This has to be an assertion: the code below reads faces[0] and relies on the count being
    // right.
    ASSERT_EQ(static_cast<int>(faces.size()), GetParam().Faces);
    // Photos with no face or several faces are checked for their count alone.
    if (faces.size() != 1) return;
    // The box goes from preview to source pixels first, because the landmarker reads the full
    // image. The 2 is the number of passes.
    Landmarks lm = FaceLandmarker(*test::RealPool()).Run(src, faces[0].Scaled(toSource, 0, 0), 2);
    EXPECT_GT(lm.Confidence, 0.5f);
    const Face& f = faces[0];
    for (int i : {468, 473}) {
        // The landmarks are in source pixels and the box in preview pixels, so each iris centre is
        // divided back before the comparison. Only the horizontal position is checked.
        EXPECT_GT(lm.X[i] / toSource, f.X);
        EXPECT_LT(lm.X[i] / toSource, f.X + f.W);
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, RealPhoto, ::testing::ValuesIn(Photos()),
                         [](const auto& info) {
                             std::string name = info.param.File;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "fr_obama.jpg" becomes "fr_obama_jpg".
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// One row of photos/eyes.tsv: iris centres marked by hand, in image pixels
// with pixel centres at +0.5 (the landmarks' convention).
struct MarkedEyes {
    std::string File;
    // Used only in messages. The detected face is found by position, so this number need not
    // follow the detector's order.
    int Face = 0;
    // Right and left are the subject's own, not the viewer's; they are compared with landmarks 468
    // and 473 in that order.
    double RightX = 0, RightY = 0, LeftX = 0, LeftY = 0;
};

// Reads tab-separated columns in the order file, face, right x, right y, left x, left y. A file
// that cannot be opened yields no rows, which the caller's minimum row count turns into a failure.
std::vector<MarkedEyes> ReadMarkedEyes(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<MarkedEyes> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        MarkedEyes m;
        std::string face, rx, ry, lx, ly;
        std::getline(fields, m.File, '\t');
        std::getline(fields, face, '\t');
        std::getline(fields, rx, '\t');
        std::getline(fields, ry, '\t');
        std::getline(fields, lx, '\t');
        std::getline(fields, ly, '\t');
        // A row with missing columns leaves empty strings here, and stoi or stod then throws, so a
        // damaged row cannot pass as eyes marked at 0.
        m.Face = std::stoi(face);
        m.RightX = std::stod(rx), m.RightY = std::stod(ry), m.LeftX = std::stod(lx), m.LeftY = std::stod(ly);
        rows.push_back(std::move(m));
    }
    return rows;
}

// The landmarker's iris centres (two passes on the full image, as the
// analyzer places them) against the hand-marked ones: every face within 10 %
// of its eye distance. maxre_woman's irises are not resolved in the photo
// (its marks are the centres of the visible eye openings): shown, not judged.
TEST(RealEyes, IrisCentresMatchHandMarks) {
    SELVANO_REQUIRE_REAL_MODELS();
    const auto tsv = test::SharedData() / "photos" / "eyes.tsv";
    if (!std::filesystem::exists(tsv)) GTEST_SKIP() << "hand-marked eyes absent: " << tsv;
    const std::vector<MarkedEyes> rows = ReadMarkedEyes(tsv);
    // A lower bound on the rows keeps a truncated table from passing with hardly any eyes checked.
    ASSERT_GE(rows.size(), 18u);

    YuNetDetector detector(*test::RealPool());
    FaceLandmarker landmarker(*test::RealPool());
    // The photo whose pixels, scale and faces are currently held. Neighbouring rows of one photo
    // share a single load and detection; rows in another order would only repeat that work.
    std::string loaded;
    SourceImage src;
    std::vector<Face> faces;
    float toSource = 1;
    double sum = 0, worst = 0;
    int judged = 0;
    std::string worstAt;
    for (const MarkedEyes& m : rows) {
        SCOPED_TRACE(m.File + " face " + std::to_string(m.Face));
        if (m.File != loaded) {
            const auto path = test::SharedData() / "photos" / m.File;
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            src = test::LoadPhoto(path);
            Rgb preview = src.Downscale(kPreviewEdge);
            toSource = static_cast<float>(src.Width()) / static_cast<float>(preview.Width);
            faces = detector.Detect(preview, 0.6f, 0.3f);
            loaded = m.File;
        }
        // The detected face that holds the marked eyes (a frame may have
        // faces that are not marked).
        const double midX = (m.RightX + m.LeftX) / 2, midY = (m.RightY + m.LeftY) / 2;
        // Points into faces, so it is valid only until the next photo replaces that vector. If
        // several boxes contain the midpoint, the last one is taken.
        const Face* holder = nullptr;
        for (const Face& f : faces) {
            const Face s = f.Scaled(toSource, 0, 0);
            if (midX > s.X && midX < s.X + s.W && midY > s.Y && midY < s.Y + s.H) holder = &f;
        }
        ASSERT_NE(holder, nullptr) << "no detected face holds the marked eyes";
        const Face face = holder->Scaled(toSource, 0, 0);

        const Landmarks lm = landmarker.Run(src, face, 2);
        // Dividing by the marked eye distance makes the limit independent of photo size: with eyes
        // 60 pixels apart, 10 % allows an error of 6 pixels.
        const double eyes = std::hypot(m.LeftX - m.RightX, m.LeftY - m.RightY);
        const double right = std::hypot(lm.X[468] - m.RightX, lm.Y[468] - m.RightY) / eyes;
        const double left = std::hypot(lm.X[473] - m.LeftX, lm.Y[473] - m.LeftY) / eyes;
        std::printf("  %-22s face %d  right eye %5.1f %%  left eye %5.1f %%  (eye distance %.0f px)\n",
                    m.File.c_str(), m.Face, right * 100, left * 100, eyes);
        // Placed after the printout and before the checks, so the row is shown but stays out of
        // the mean and the worst value too.
        if (m.File == "maxre_woman.png") continue;
        EXPECT_LE(right, 0.10) << "iris 468 against the subject's right eye";
        EXPECT_LE(left, 0.10) << "iris 473 against the subject's left eye";
        sum += right + left;
        // Each row adds two errors, so the mean below is per eye and not per face.
        judged += 2;
        if (std::max(right, left) > worst) {
            worst = std::max(right, left);
            worstAt = m.File + " face " + std::to_string(m.Face);
        }
    }
    // Guards the divisions by judged that follow.
    ASSERT_GT(judged, 0);
    std::printf("  iris centres against hand marks over %d eyes: mean %.2f %%, worst %.2f %% (%s) of the eye distance\n",
                judged, sum / judged * 100, worst * 100, worstAt.c_str());
    RecordProperty("mean_error_percent", std::to_string(sum / judged * 100));
    RecordProperty("worst_error_percent", std::to_string(worst * 100));
}

// Copies of one portrait in a grid on white paper, gaps of 24 pixels.
Rgb DrawSheet(const Rgb& portrait, int cols, int rows) {
    const int cw = 220, gap = 24;
    // Integer division keeps the portrait's aspect ratio to within one pixel row.
    const int ch = portrait.Height * cw / portrait.Width;
    Rgb cell = Img::ResizeRgb(portrait, cw, ch);
    // There is a gap on both outer sides as well as between copies: two columns give 2 * 220 + 3 *
    // 24 = 512 pixels, three give 756.
    const int w = cols * cw + (cols + 1) * gap, h = rows * ch + (rows + 1) * gap;
    Rgb sheet(w, h);
    std::fill(sheet.R.begin(), sheet.R.end(), 1.0f);
    std::fill(sheet.G.begin(), sheet.G.end(), 1.0f);
    std::fill(sheet.B.begin(), sheet.B.end(), 1.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    // Copies start every cw + gap = 244 pixels, so the left edges are 24, 268 and
                    // 512. The cast comes first so that the row offset is computed in size_t.
                    std::size_t to = static_cast<std::size_t>(gap + r * (ch + gap) + y) * w + gap + c * (cw + gap) + x;
                    std::size_t from = static_cast<std::size_t>(y) * cw + x;
                    sheet.R[to] = cell.R[from];
                    sheet.G[to] = cell.G[from];
                    sheet.B[to] = cell.B[from];
                }
    return sheet;
}

// The parameter is columns first, then rows.
class RealSheet : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RealSheet, GridOfOnePortrait) {
    SELVANO_REQUIRE_REAL_MODELS();
    auto path = test::SharedData() / "photos" / "tf_grace_hopper.jpg";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "photo absent: " << path;
    auto [cols, rows] = GetParam();
    Rgb sheet = DrawSheet(test::LoadPhoto(path).Downscale(kPreviewEdge), cols, rows);
    std::vector<Face> faces = YuNetDetector(*test::RealPool()).Detect(sheet, 0.6f, 0.3f);
    // Every copy has to be detected before the grid can be judged, and the search for the largest
    // face below needs a non-empty list.
    ASSERT_EQ(static_cast<int>(faces.size()), cols * rows);

    SheetResult r = SheetDetector::Analyse(sheet, faces);
    EXPECT_TRUE(r.IsSheet);
    EXPECT_EQ(r.SimilarFaces, cols * rows);
    EXPECT_EQ(r.Cells, cols * rows);
    // Only the prefix is fixed, since suffixes such as "+trim" may follow it.
    EXPECT_TRUE(r.How.starts_with("grid")) << r.How;

    // The region is one copy: it holds the largest face and stays inside
    // that copy's cell with its gaps.
    const Face& largest = *std::max_element(faces.begin(), faces.end(),
                                            [](const Face& a, const Face& b) { return a.Area() < b.Area(); });
    // These repeat the numbers in DrawSheet and must change with them. The cell height is
    // recovered from the sheet height by undoing DrawSheet's formula, so the division leaves no
    // remainder.
    const int cw = 220, gap = 24;
    const int ch = (sheet.Height - (rows + 1) * gap) / rows;
    // A face centre at x = 380 gives 380 / 244 = 1, the second column, which spans 268 to 488.
    int col = static_cast<int>(largest.Cx()) / (cw + gap), row = static_cast<int>(largest.Cy()) / (ch + gap);
    RectI cell{gap + col * (cw + gap), gap + row * (ch + gap), gap + col * (cw + gap) + cw, gap + row * (ch + gap) + ch};
    RectI within{cell.Left - gap, cell.Top - gap, cell.Right + gap, cell.Bottom + gap};
    // A rectangle that equals its own intersection with another lies wholly inside it.
    EXPECT_EQ(r.Region.Intersect(within), r.Region);
    // Trimming may take a little off the copy, but at least 198 of its 220 pixels of width must
    // remain.
    EXPECT_GE(r.Region.Width(), cw * 9 / 10);
    EXPECT_GE(r.Region.Height(), ch * 9 / 10);
    EXPECT_LE(r.Region.Left, largest.X);
    EXPECT_GE(r.Region.Right, largest.X + largest.W);
}

INSTANTIATE_TEST_SUITE_P(Drawn, RealSheet, ::testing::Values(std::pair{2, 2}, std::pair{3, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// Several people in one frame share one cell and are not a sheet; the region
// still keeps the largest face and none of the others.
TEST(RealSheetPhotos, GroupPhotosKeepTheLargestFace) {
    SELVANO_REQUIRE_REAL_MODELS();
    struct Case {
        const char* File;
        // Faces counted as similar, which can be fewer than those detected: the group photo has
        // five faces and four similar ones.
        int Similar;
    };
    for (Case c : {Case{"fr_two_people.jpg", 2}, Case{"maxfe_group.jpeg", 4}}) {
        SCOPED_TRACE(c.File);
        auto path = test::SharedData() / "photos" / c.File;
        // The skip leaves the whole test, so the photos after an absent one are not tried either.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "photo absent: " << path;
        Rgb preview = test::LoadPhoto(path).Downscale(kPreviewEdge);
        std::vector<Face> faces = YuNetDetector(*test::RealPool()).Detect(preview, 0.6f, 0.3f);
        SheetResult r = SheetDetector::Analyse(preview, faces);
        EXPECT_FALSE(r.IsSheet);
        EXPECT_EQ(r.SimilarFaces, c.Similar);
        EXPECT_EQ(r.Cells, 1);
        EXPECT_EQ(r.How, "faces");

        const Face& largest = *std::max_element(faces.begin(), faces.end(),
                                                [](const Face& a, const Face& b) { return a.Area() < b.Area(); });
        EXPECT_LE(r.Region.Left, largest.X);
        EXPECT_GE(r.Region.Right, largest.X + largest.W);
        for (const Face& f : faces) {
            // The largest face is recognised by its address, so both it and f must be references
            // into faces. Faces under 40 % of its area may lie in the region: next to an area of
            // 10000, one of 3900 is not checked.
            if (&f == &largest || f.Area() < 0.4f * largest.Area()) continue;
            // Left and top edges count as inside, right and bottom as outside, so a centre exactly
            // on a right-hand cut belongs to the neighbour.
            bool inside = f.Cx() >= r.Region.Left && f.Cx() < r.Region.Right && f.Cy() >= r.Region.Top &&
                          f.Cy() < r.Region.Bottom;
            EXPECT_FALSE(inside) << "another face at " << f.Cx() << ", " << f.Cy();
        }
    }
}

}  // namespace
}  // namespace selvano
