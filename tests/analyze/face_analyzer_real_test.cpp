// The whole analysis, the score, the embeddings and the grouping on the
// shared photographs with the shared models.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analyze_test_support.h"
#include "core/analyze/face_analyzer.h"
#include "core/analyze/face_grouper.h"
#include "core/analyze/sface_embedder.h"
#include "core/analyze/shot_scorer.h"
#include "core/import/importer.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

fs::path Photo(const char* name) { return test::SharedData() / "photos" / name; }

// The skip returns from the test body, so inside a loop one absent photo ends the whole test, not
// just that round. The argument is evaluated twice.
#define SELVANO_REQUIRE_PHOTO(path) \
    if (!fs::exists(path)) GTEST_SKIP() << "photo absent: " << (path)

// RealPool() does not insist on the recogniser model, so tests that embed faces ask for it
// separately. The null check must stay first, as the second operand dereferences the pool.
bool HasEmbedder() {
    return test::RealPool() != nullptr && fs::exists(test::RealPool()->Store().PathOf("sface"));
}

const char* const kSingleFacePhotos[] = {"fr_obama.jpg",         "fr_obama2.jpg",      "fr_obama_small.jpg",
                                         "maxfr_Bryan.png",      "maxfr_Paul.jpeg",    "maxfr_Paul2.jpeg",
                                         "maxfe_neutral.jpeg",   "maxfe_surprised.jpeg", "maxre_face.png",
                                         "maxre_woman.png",      "skimage_astronaut.png", "tf_grace_hopper.jpg"};

class RealAnalysis : public ::testing::TestWithParam<const char*> {};

// Analyses an upright photo and checks the result in layers: face count, orientation, stage
// labels, geometry, metrics, then the score. The ranges are wide plausibility bounds that have to
// hold for every photo in the list, not expected values for one of them.
TEST_P(RealAnalysis, SingleFaceIsMeasuredAndScored) {
    SELVANO_REQUIRE_REAL_MODELS();
    const fs::path path = Photo(GetParam());
    SELVANO_REQUIRE_PHOTO(path);
    SourceImage src = test::LoadPhoto(path);
    // Analyze takes src by reference and may replace its pixels. This copy shares them, so the
    // later SharesPixelsWith check shows that an upright frame was left alone and not turned or
    // copied.
    const SourceImage original = src;
    Strings labels;
    FaceAnalyzer analyzer(*test::RealPool());
    FaceAnalysis a = analyzer.Analyze(src, SourceFormat::Jpeg, std::nullopt,
                                      [&](std::string_view l, double ms) {
                                          labels.emplace_back(l);
                                          EXPECT_GE(ms, 0);
                                      });
    // ASSERT and not EXPECT, because the lines below dereference optional results; going on
    // without a face would be undefined behaviour.
    ASSERT_TRUE(a.HasFace());
    EXPECT_EQ(a.FaceCount, 1);
    EXPECT_FALSE(a.Sheet.IsSheet);
    EXPECT_FALSE(a.MultipleFaces());
    ASSERT_TRUE(a.Orientation.has_value());
    EXPECT_EQ(a.Orientation->AppliedRotationDeg, 0) << a.Orientation->Decision;
    EXPECT_TRUE(src.SharesPixelsWith(original));
    EXPECT_EQ(a.SourceWidth, src.Width());
    Strings expected{"preview", "yunet", "landmarks", "metrics"};
    // The orientation stage may or may not report itself for an upright photo. With five labels it
    // has to stand at index 2, between yunet and landmarks; with any other number the plain list
    // of four is compared.
    if (labels.size() == 5) expected.insert(expected.begin() + 2, "orientation");
    EXPECT_EQ(labels, expected);

    // The face box holds the landmark eyes and the head axis points up.
    const Face& f = *a.Face;
    // Only x is checked: both eye points must lie strictly between the left and right edges of the
    // detector's box.
    for (int i : {468, 473}) {
        EXPECT_GT(a.Landmarks->X[i], f.X);
        EXPECT_LT(a.Landmarks->X[i], f.X + f.W);
    }
    // Image rows count downwards, so a negative y points up. For a unit vector, -0.7 allows a tilt
    // of about 45 degrees from the vertical.
    EXPECT_LT(a.Head->UpY, -0.7);
    EXPECT_GT(a.Head->HeadHeightPx, f.H);
    const FaceMetrics& m = *a.Metrics;
    EXPECT_LT(std::abs(m.RollDeg), 25);
    EXPECT_GT(std::min(m.EarA, m.EarB), 0.1);
    EXPECT_GT(m.EyeSharpness, 0);
    EXPECT_GT(m.FaceLstar, 20);
    EXPECT_LT(m.FaceLstar, 95);

    ShotScore s = ShotScorer::Score(a);
    // Adding or removing a score component means changing this count. The last check below states
    // that capping can lower a total but not raise it.
    EXPECT_EQ(s.Components->size(), 11u);
    EXPECT_GE(s.Total, 0);
    EXPECT_LE(s.Total, 100);
    EXPECT_LE(s.Total, s.Uncapped);
}

INSTANTIATE_TEST_SUITE_P(Shared, RealAnalysis, ::testing::ValuesIn(kSingleFacePhotos),
                         [](const auto& info) {
                             std::string n = info.param;
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // fr_obama.jpg becomes fr_obama_jpg. Two file names must not become
                             // equal this way, as test names have to be unique. The cast avoids
                             // passing a negative char to isalnum, which is undefined.
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Every single-face photo stored turned by a quarter, a half and three
// quarters with no orientation tag comes back upright, pixel for pixel; the
// upright frame is confirmed at once, without trying the other turns.
class RealTurnedFrame : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(RealTurnedFrame, ComesOutUpright) {
    SELVANO_REQUIRE_REAL_MODELS();
    const auto [name, quarter] = GetParam();
    SELVANO_REQUIRE_PHOTO(Photo(name));
    const SourceImage upright = test::LoadPhoto(Photo(name));
    // For quarter 0 the result must still share its pixels with upright, since the check for an
    // unturned frame below relies on that.
    SourceImage src = upright.RotateQuarter(quarter);
    FaceAnalysis a = FaceAnalyzer(*test::RealPool()).Analyze(src, SourceFormat::Jpeg);
    ASSERT_TRUE(a.Orientation.has_value());
    const OrientationInfo& o = *a.Orientation;
    if (quarter == 0) {
        EXPECT_EQ(o.Decision, "exif-confirmed") << o.Score;
        EXPECT_TRUE(src.SharesPixelsWith(upright));
    } else {
        EXPECT_EQ(o.Decision, "face-overrides-exif") << o.Score;
    }
    // The correction completes the full circle: one quarter needs (4 - 1) % 4 * 90 = 270 degrees,
    // two need 180, three need 90. The modulo turns the 360 of an upright photo into 0.
    EXPECT_EQ(o.AppliedRotationDeg, (4 - quarter) % 4 * 90) << o.Decision << " " << o.Score;
    // A photo that is not square and was left on its side already fails here, before the pixels
    // are compared.
    ASSERT_EQ(src.Width(), upright.Width());
    ASSERT_EQ(src.Height(), upright.Height());
    EXPECT_TRUE(std::ranges::equal(src.Rgba8(), upright.Rgba8()));
    ASSERT_TRUE(a.HasFace());
    EXPECT_LT(a.Head->UpY, -0.7);
}

INSTANTIATE_TEST_SUITE_P(Shared, RealTurnedFrame,
                         ::testing::Combine(::testing::ValuesIn(kSingleFacePhotos), ::testing::Values(0, 1, 2, 3)),
                         [](const auto& info) {
                             std::string n = std::get<0>(info.param);
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             // The turn in degrees keeps the four cases of one photo apart, as in
                             // fr_obama_jpg_90.
                             return n + "_" + std::to_string(std::get<1>(info.param) * 90);
                         });

// Without a face the analysis has to end early yet still return a usable result: no gate, one
// note, an orientation decision, and a score whose summary says there is no face.
TEST(RealAnalysisCases, NoFace) {
    SELVANO_REQUIRE_REAL_MODELS();
    for (const char* name : {"maxfe_non_face.jpg", "skimage_coffee.png"}) {
        SCOPED_TRACE(name);
        SELVANO_REQUIRE_PHOTO(Photo(name));
        SourceImage src = test::LoadPhoto(Photo(name));
        Strings labels;
        FaceAnalysis a = FaceAnalyzer(*test::RealPool())
                             .Analyze(src, SourceFormat::Jpeg, std::nullopt,
                                      [&](std::string_view l, double) { labels.emplace_back(l); });
        EXPECT_FALSE(a.HasFace());
        EXPECT_EQ(a.FaceCount, 0);
        EXPECT_FALSE(a.Gate.has_value());
        EXPECT_EQ(a.Notes, Strings{"Yüz bulunamadı."});
        EXPECT_EQ(a.Orientation->Decision, "no-upright-face");
        EXPECT_EQ(labels.at(0), "preview");
        EXPECT_EQ(labels.at(1), "yunet");
        // At most one stage may follow detection, so the run cannot have gone through both
        // landmarks and metrics.
        EXPECT_LE(labels.size(), 3u);
        EXPECT_EQ(ShotScorer::Score(a).Summary(), "yüz yok");
    }
}

// Photos without a person, upright and turned by each quarter: a detection
// the landmark model does not take for a face (the coffee cup, the cat and
// the motorcycle upside down) is dropped with a note, and the frame has no
// face in every turn. The scikit-image photos come from Debian's
// python3-skimage when it is installed.
TEST(RealAnalysisCases, NoPersonInAnyTurn) {
    SELVANO_REQUIRE_REAL_MODELS();
    const fs::path skimage = "/usr/lib/python3/dist-packages/skimage/data";
    std::vector<fs::path> photos = {Photo("maxfe_non_face.jpg"), Photo("skimage_coffee.png")};
    for (const char* name : {"chelsea.png", "motorcycle_left.png", "rocket.jpg"}) {
        // The system photos are optional and are left out one by one, while an absent shared photo
        // skips the test at the check in the loop below.
        if (fs::exists(skimage / name)) {
            photos.push_back(skimage / name);
        } else {
            std::printf("python3-skimage absent: %s left out\n", name);
        }
    }
    // Summed over all photos and turns, because which frames produce a false detection depends on
    // the models. At least one must, or the path that drops a detection was not exercised at all.
    int dropped = 0;
    for (const fs::path& path : photos) {
        SELVANO_REQUIRE_PHOTO(path);
        const SourceImage upright = test::LoadPhoto(path);
        for (int quarter = 0; quarter < 4; ++quarter) {
            SCOPED_TRACE(path.filename().string() + " turned " + std::to_string(quarter * 90));
            SourceImage src = upright.RotateQuarter(quarter);
            const FaceAnalysis a = FaceAnalyzer(*test::RealPool()).Analyze(src, SourceFormat::Png);
            EXPECT_FALSE(a.HasFace());
            EXPECT_EQ(a.FaceCount, 0);
            ASSERT_FALSE(a.Notes.empty());
            // The no-face note comes last; notes about dropped detections stand before it.
            EXPECT_EQ(a.Notes.back(), "Yüz bulunamadı.");
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // comparison yields 0 or 1, and that is what gets added.
            for (const std::string& note : a.Notes) dropped += note.rfind("Yüz sayılmadı: ", 0) == 0;
        }
    }
    // The coffee cup upside down is detected, and dropped.
    EXPECT_GE(dropped, 1);
}

// Two different people must count as several faces in one picture, not as a sheet. The analysis
// still goes on with the largest face, says so in its single note, and the score names the extra
// face among its reasons.
TEST(RealAnalysisCases, TwoPeopleAreNotASheet) {
    SELVANO_REQUIRE_REAL_MODELS();
    SELVANO_REQUIRE_PHOTO(Photo("fr_two_people.jpg"));
    SourceImage src = test::LoadPhoto(Photo("fr_two_people.jpg"));
    FaceAnalysis a = FaceAnalyzer(*test::RealPool()).Analyze(src, SourceFormat::Jpeg);
    ASSERT_TRUE(a.HasFace());
    EXPECT_EQ(a.FaceCount, 2);
    EXPECT_FALSE(a.Sheet.IsSheet);
    EXPECT_TRUE(a.MultipleFaces());
    EXPECT_FALSE(std::isnan(a.Metrics->BackgroundUnevenness));
    EXPECT_EQ(a.Notes, Strings{"Karede 2 yüz var; en büyüğü seçildi."});
    ShotScore s = ShotScorer::Score(a);
    EXPECT_NE(std::find(s.Reasons->begin(), s.Reasons->end(), "birden fazla yüz"), s.Reasons->end());
}

// A minimal Exif APP1 segment carrying only an orientation.
std::vector<char> WithOrientation(const fs::path& jpeg, int orientation) {
    std::ifstream in(jpeg, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                  static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    // The length byte covers itself and its neighbour (2), the Exif identifier with its two zeros
    // (6) and the 26 bytes of tiff: 34 in all. The marker is not counted. The high byte is a fixed
    // 0, so the segment must stay below 256 bytes.
    std::vector<char> seg{'\xFF', '\xE1', 0, static_cast<char>(2 + 6 + sizeof tiff), 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff, tiff + sizeof tiff);
    // Goes right after the two-byte start marker, ahead of any segment the photo already has. The
    // input must be a JPEG of at least two bytes, otherwise begin() + 2 is out of range.
    bytes.insert(bytes.begin() + 2, seg.begin(), seg.end());
    return bytes;
}

TEST(RealAnalysisCases, WrongExifOrientationIsTurnedBack) {
    SELVANO_REQUIRE_REAL_MODELS();
    const fs::path photo = Photo("fr_obama.jpg");
    SELVANO_REQUIRE_PHOTO(photo);
    // The camera claims a quarter turn that the upright pixels do not need.
    const fs::path file = fs::temp_directory_path() / ("selvano-analyze-exif6-" + std::to_string(::getpid()) + ".jpg");
    {
        std::vector<char> bytes = WithOrientation(photo, 6);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the importer opens it.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ImportResult imported = Importer::Load(file.string());
    // Removed before the first ASSERT, so a failed check leaves no file behind.
    fs::remove(file);
    ASSERT_EQ(imported.ExifOrientation, 6);
    const SourceImage upright = test::LoadPhoto(photo);
    // Shows that the importer obeyed the tag: the frame now lies on its side, with width and
    // height exchanged.
    ASSERT_EQ(imported.Image.Width(), upright.Height());

    // Analyze replaces the pixels of src only; imported.Image stays on its side for the second
    // half of the test.
    SourceImage src = imported.Image;
    FaceAnalysis a = FaceAnalyzer(*test::RealPool())
                         .Analyze(src, imported.Format, std::nullopt, {}, true, 1, imported.ExifOrientation);
    ASSERT_TRUE(a.Orientation.has_value());
    EXPECT_EQ(a.Orientation->Decision, "face-overrides-exif");
    // The importer's quarter turn and these 270 degrees add up to 360, which is the upright frame
    // again.
    EXPECT_EQ(a.Orientation->AppliedRotationDeg, 270);
    EXPECT_EQ(src.Width(), upright.Width());
    EXPECT_EQ(src.Height(), upright.Height());
    EXPECT_EQ(a.SourceWidth, upright.Width());
    EXPECT_FALSE(src.SharesPixelsWith(imported.Image));
    ASSERT_FALSE(a.Notes.empty());
    EXPECT_EQ(a.Notes[0], "Yön düzeltildi: EXIF 6 sonrası +270° (yüze göre).");
    ASSERT_TRUE(a.HasFace());
    EXPECT_LT(a.Head->UpY, -0.7);
    // Same pixels as the upright decode.
    EXPECT_EQ(std::vector<std::uint8_t>(src.Rgba8().begin(), src.Rgba8().begin() + 4000),
              std::vector<std::uint8_t>(upright.Rgba8().begin(), upright.Rgba8().begin() + 4000));

    // Without the check the frame stays on its side.
    SourceImage kept = imported.Image;
    // The final false switches the orientation check off. No decision is recorded then, and the
    // frame still shares its pixels with the import.
    FaceAnalysis plain = FaceAnalyzer(*test::RealPool()).Analyze(kept, imported.Format, std::nullopt, {}, false);
    EXPECT_FALSE(plain.Orientation.has_value());
    EXPECT_TRUE(kept.SharesPixelsWith(imported.Image));
}

TEST(RealEmbeddings, SameFaceTwice) {
    SELVANO_REQUIRE_REAL_MODELS();
    if (!HasEmbedder()) GTEST_SKIP() << "face recogniser absent";
    SELVANO_REQUIRE_PHOTO(Photo("fr_obama.jpg"));
    SourceImage src = test::LoadPhoto(Photo("fr_obama.jpg"));
    FaceAnalysis a = FaceAnalyzer(*test::RealPool()).Analyze(src, SourceFormat::Jpeg);
    SFaceEmbedder embedder(*test::RealPool());
    FaceEmbedding e1 = embedder.Embed(src, *a.Face);
    FaceEmbedding e2 = embedder.Embed(src, *a.Face);
    EXPECT_EQ(e1.Size(), 512u);
    // The tolerance leaves room for float rounding over 512 values.
    EXPECT_NEAR(e1.Cosine(e1), 1, 1e-5);
    EXPECT_NEAR(e1.Cosine(e2), 1, 1e-5);
}

TEST(RealEmbeddings, GroupByPerson) {
    SELVANO_REQUIRE_REAL_MODELS();
    if (!HasEmbedder()) GTEST_SKIP() << "face recogniser absent";
    // Maps each photo to the person it shows; the photo without a face has an empty name. The map
    // is walked in file name order, so the frames reach the grouper in that order.
    const std::map<std::string, std::string> person{
        {"fr_obama.jpg", "obama"},    {"fr_obama2.jpg", "obama"},   {"fr_obama_small.jpg", "obama"},
        {"maxfr_Paul.jpeg", "paul"},  {"maxfr_Paul2.jpeg", "paul"}, {"maxfe_non_face.jpg", ""},
        {"tf_grace_hopper.jpg", "grace"},
    };
    FaceAnalyzer analyzer(*test::RealPool());
    SFaceEmbedder embedder(*test::RealPool());
    std::vector<GroupFrame> frames;
    for (const auto& [name, who] : person) {
        SELVANO_REQUIRE_PHOTO(Photo(name.c_str()));
        SourceImage src = test::LoadPhoto(Photo(name.c_str()));
        FaceAnalysis a = analyzer.Analyze(src, SourceFormat::Jpeg);
        GroupFrame f;
        f.Name = name;
        // A photo without a face is still added, with no embedding, and must come back as
        // unassigned. No frame gets a time, so the faces alone decide the grouping.
        if (a.HasFace()) {
            f.Embedding = embedder.Embed(src, *a.Face);
            f.FaceScore = a.Face->Score;
        }
        frames.push_back(std::move(f));
    }
    GroupingResult r = FaceGrouper::Group(frames);
    EXPECT_EQ(r.Unassigned, Strings{"maxfe_non_face.jpg"});
    // Checked in both directions: people collects who is in one group, so a size of 1 means nobody
    // is mixed in; groupsOf collects the groups of one person, so a size of 1 means that person
    // was not split up.
    std::map<std::string, std::set<int>> groupsOf;
    for (const FrameGroup& g : r.Groups) {
        std::set<std::string> people;
        for (const std::string& n : g.Frames) {
            people.insert(person.at(n));
            groupsOf[person.at(n)].insert(g.Id);
        }
        EXPECT_EQ(people.size(), 1u) << "group " << g.Id << " mixes people";
        EXPECT_GE(g.Confidence, 0);
        EXPECT_LE(g.Confidence, 1);
    }
    EXPECT_EQ(groupsOf["obama"].size(), 1u);
    EXPECT_EQ(groupsOf["paul"].size(), 1u);
    // One group for each of the three people in the map; the photo without a face forms none.
    EXPECT_EQ(r.Groups.size(), 3u);
}

}  // namespace
}  // namespace selvano
