/*
 * Checks how Compliance::Evaluate judges a composed ID photo: which items it reports, at what
 * level and in what words, and when printing is refused. Inputs starts from a state that passes; a
 * test alters a few fields, calls Run and looks items up with Find, where null means the report
 * left the item out. Table-driven cases walk the thresholds, and later tests fix number
 * formatting, report wording and the two written files byte for byte. A change of wording, item
 * order or rounding in the evaluator therefore fails here and needs the expected texts updated
 * with it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/compose/compliance.h"
#include "core/specs/spec_db.h"

namespace selvano {
namespace {

// The function-local static loads the embedded database once, on first use, and the returned
// reference stays valid from then on. It is const because the tests share it; they change copies
// of a specification instead.
const SpecDb& Db() {
    static const SpecDb db = SpecDb::LoadEmbedded();
    return db;
}

// Everything passes: a biometric specification with head and eye ranges,
// a green gate, good metrics, a composition inside the ranges.
struct Inputs {
    // Held by value, so a test can reset or overwrite parts of the specification without affecting
    // the shared database or the next test.
    PhotoSpec Spec;
    FaceAnalysis Analysis;
    Recipe Rec;
    ComposeResult Comp;

    Inputs() {
        Spec = Db().Get("us-passport-visa");
        // A plain date keeps the spec_verified item out of the report. Text that is no date, or a
        // date with a note after it, brings in a warning, as the SeedData and PartlyVerified cases
        // show.
        Spec.VerifiedDate = "2026-11-09";
        // The two phrases come out joined by "; " as the detail of the glasses item, and "ICAO"
        // becomes its basis; DetailTexts relies on both.
        Spec.Glasses = GlassesRule{"allowed", std::vector<std::string>{"yansıma yok", "renkli cam yok"},
                                   std::string("ICAO"), std::nullopt};
        ResolutionGate g;
        g.Level = GateLevel::Green;
        // Ends in .5 on purpose for the texts: it prints as 1235 px, which shows halves rounding
        // away from zero.
        g.HeadPx = 1234.5;
        Analysis.Gate = g;
        // The arguments are positional, so their order matters. Several values exercise rounding
        // in the fixed report: -0.04 for yaw prints as +0.0, 250.4 for sharpness as 250, and the
        // last one, -3.05, as -3.1.
        FaceMetrics m(1.23, -0.04, 2.0, 0.31, 0.29, 0.004, -0.012, 0.03, 0.01, 250.4, -3.05);
        // Differs from FaceLstarAfter below so that the report reveals which one it used. With a
        // Develop part present the value after development wins and prints as 70; without one,
        // this value is judged.
        m.FaceLstar = 68;
        m.FaceClipHigh = 0.0123;
        // Prints as 5 in the report, again a half rounded away from zero, and stays under the
        // limit of 12 at which the backdrop item warns.
        m.BackgroundUnevenness = 4.5;
        // A fraction, printed as %0.1. It lies below 0.004, the highest glare at which the cases
        // still expect the glasses item to stay manual.
        m.LensGlare = 0.001;
        Analysis.Metrics = m;
        Analysis.Sheet.SimilarFaces = 1;
        Rec.Geometry.CrownMode = "mesh";
        // Written through Develop without creating it first, so this relies on a default Recipe
        // already holding a Develop part.
        Rec.Develop->FaceLstarAfter = 70.4;
        Comp.Dpi = 300;
        // Equal to the target, which keeps the effective_dpi item out of the report; it appears
        // once the resolution drops far enough below Dpi.
        Comp.EffectiveDpi = 300;
        Comp.HeadMm = 30;
        Comp.EyeFromBottomMm = 31.5;
        Comp.Background = "#FFFFFF";
    }

    // The report carries the id passed here, "us", and not the database key "us-passport-visa". It
    // stays "us" even when a test swaps in another specification, while SpecName comes from Spec.
    ComplianceReport Run() const { return Compliance::Evaluate(Spec, "us", Analysis, Rec, Comp); }
};

// Returns the first item with this id, or null if the report has none, which many tests treat as
// the expected outcome. The pointer goes into r.Items, so the report must outlive it; tests that
// read the item keep the report in a local variable.
const ComplianceItem* Find(const ComplianceReport& r, std::string_view id) {
    for (const auto& item : r.Items) {
        if (item.Id == id) return &item;
    }
    return nullptr;
}

TEST(Compliance, CleanInputsPassWithTheFixedItems) {
    const ComplianceReport r = Inputs().Run();
    std::vector<std::string> ids;
    for (const auto& item : r.Items) ids.push_back(item.Id);
    // Compares order as well as content. Items such as effective_dpi, face_presence and framing
    // are missing because they appear just when there is something to report, so a new
    // unconditional item must be added here and to the fixed files.
    EXPECT_EQ(ids, (std::vector<std::string>{"resolution", "head_height", "eye_line", "roll", "pose", "eyes_open",
                                             "mouth_closed", "neutral", "gaze", "sharpness", "exposure",
                                             "backdrop_shadow", "shadow", "background", "retouch", "edges",
                                             "glasses", "head_cover"}));
    // The list includes edges, glasses and head_cover at level manual, so this also shows that
    // manual items do not lower the verdict.
    EXPECT_EQ(r.Overall, "pass");
    EXPECT_TRUE(r.PrintAllowed);
    EXPECT_EQ(r.Spec, "us");
    EXPECT_EQ(r.SpecName, "ABD Pasaport/Vize");
}

struct LevelCase {
    // Becomes the last part of the generated test name, so it must be unique within the suite and
    // made of letters and digits, as GoogleTest requires.
    const char* Name;
    // Applied to a fresh passing Inputs, so a row states just its difference from the passing
    // state.
    std::function<void(Inputs&)> Change;
    const char* Id;
    // Empty: the item must be absent.
    const char* Level;
};

class ComplianceLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(ComplianceLevel, Reaches) {
    Inputs in;
    GetParam().Change(in);
    const ComplianceReport r = in.Run();
    const ComplianceItem* item = Find(r, GetParam().Id);
    // Looks at the first character, so "" is recognised by content and not by pointer. Such a row
    // passes when the item is missing altogether, which differs from an item at level pass.
    if (*GetParam().Level == 0) {
        EXPECT_EQ(item, nullptr);
        return;
    }
    // ASSERT leaves the test here if the item is missing, so the next line does not dereference
    // null. The item's detail is printed on a mismatch to show the measured value.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Level, GetParam().Level) << item->Detail;
}

// Needs the gate to be set still; a case that resets it cannot call this afterwards.
void Gate(Inputs& in, GateLevel level) { in.Analysis.Gate->Level = level; }
// Inputs has no landmarks by default, so face_presence is not reported there. This puts in
// landmarks with just the confidence set, enough for the presence check; PlaceFace fills in real
// points.
void Presence(Inputs& in, float confidence) {
    auto lm = std::make_shared<Landmarks>();
    lm->Confidence = confidence;
    in.Analysis.Landmarks = lm;
}
// Shorthand for the metrics, which must be present. The NoMetrics case resets them directly
// instead of going through here.
FaceMetrics& M(Inputs& in) { return *in.Analysis.Metrics; }

// Many rows sit on either side of a limit. Against a target of 300 dpi, 225 gives no item, 150
// warns and 149.9 fails. Head height has some tolerance around 25–35 mm: 35.2 passes, 24.7 fails.
// An uncovered bottom of 0.02 is ignored, 0.12 warns, 0.13 fails. Confidence 0.49 fails and 0.5 is
// accepted. Glare of 0.004 stays manual and 0.0041 warns, unless the glasses policy is
// "not-allowed", where even 0.5 stays manual. EyesClosed lowers one eye alone, so a single closed
// eye is enough to fail.
INSTANTIATE_TEST_SUITE_P(
    Compliance, ComplianceLevel,
    testing::Values(
        LevelCase{"GateRed", [](Inputs& i) { Gate(i, GateLevel::Red); }, "resolution", "fail"},
        LevelCase{"GateYellow", [](Inputs& i) { Gate(i, GateLevel::Yellow); }, "resolution", "warn"},
        LevelCase{"NoGate", [](Inputs& i) { i.Analysis.Gate.reset(); }, "resolution", ""},
        LevelCase{"DpiAtThreeQuarters", [](Inputs& i) { i.Comp.EffectiveDpi = 225; }, "effective_dpi", ""},
        LevelCase{"DpiAtHalf", [](Inputs& i) { i.Comp.EffectiveDpi = 150; }, "effective_dpi", "warn"},
        LevelCase{"DpiBelowHalf", [](Inputs& i) { i.Comp.EffectiveDpi = 149.9; }, "effective_dpi", "fail"},
        LevelCase{"HeadJustOutside", [](Inputs& i) { i.Comp.HeadMm = 35.2; }, "head_height", "pass"},
        LevelCase{"HeadOutside", [](Inputs& i) { i.Comp.HeadMm = 24.7; }, "head_height", "fail"},
        LevelCase{"NoHeadRange", [](Inputs& i) { i.Spec.HeadHeightMm.reset(); i.Comp.HeadMm = 99; }, "head_height", "pass"},
        LevelCase{"EyeOutside", [](Inputs& i) { i.Comp.EyeFromBottomMm = 35.3; }, "eye_line", "fail"},
        LevelCase{"EyeRangeWithoutBounds", [](Inputs& i) { i.Spec.EyeLineFromBottomMm = MmRange{}; }, "eye_line", ""},
        LevelCase{"NoMetrics", [](Inputs& i) { i.Analysis.Metrics.reset(); }, "roll", ""},
        LevelCase{"RollWarn", [](Inputs& i) { M(i).RollDeg = -13; }, "roll", "warn"},
        LevelCase{"PoseFail", [](Inputs& i) { M(i).YawDeg = 9; }, "pose", "fail"},
        LevelCase{"EyesClosed", [](Inputs& i) { M(i).EarB = 0.1; }, "eyes_open", "fail"},
        LevelCase{"MouthOpen", [](Inputs& i) { M(i).MouthGap = 0.02; }, "mouth_closed", "warn"},
        LevelCase{"Smile", [](Inputs& i) { M(i).SmileLift = -0.05; }, "neutral", "warn"},
        LevelCase{"GazeOff", [](Inputs& i) { M(i).GazeH = 0.2; }, "gaze", "warn"},
        LevelCase{"Blurred", [](Inputs& i) { M(i).EyeSharpness = 30; }, "sharpness", "fail"},
        LevelCase{"DarkAfterDevelopment", [](Inputs& i) { i.Rec.Develop->FaceLstarAfter = 45; }, "exposure", "warn"},
        LevelCase{"PredictedWithoutDevelopment",
                  [](Inputs& i) { i.Rec.Develop.reset(); M(i).FaceLstar = 20; }, "exposure", "fail"},
        LevelCase{"BackdropUneven", [](Inputs& i) { M(i).BackgroundUnevenness = 13; }, "backdrop_shadow", "warn"},
        LevelCase{"BackdropUnmeasured",
                  [](Inputs& i) { M(i).BackgroundUnevenness = std::numeric_limits<double>::quiet_NaN(); },
                  "backdrop_shadow", ""},
        LevelCase{"FaceShadow", [](Inputs& i) { M(i).ShadowDeltaL = 14; }, "shadow", "warn"},
        LevelCase{"FaceShadowNotBiometric",
                  [](Inputs& i) { M(i).ShadowDeltaL = 40; i.Spec.Biometric = false; }, "shadow", "pass"},
        LevelCase{"SeveralFaces", [](Inputs& i) { i.Analysis.Sheet.SimilarFaces = 3; }, "single_face", "warn"},
        LevelCase{"Sheet",
                  [](Inputs& i) { i.Analysis.Sheet.IsSheet = true; i.Analysis.Sheet.SimilarFaces = 4; }, "sheet", "warn"},
        LevelCase{"UncoveredAtLimit", [](Inputs& i) { i.Comp.UncoveredBottomFrac = 0.02; }, "framing", ""},
        LevelCase{"UncoveredWarn", [](Inputs& i) { i.Comp.UncoveredBottomFrac = 0.12; }, "framing", "warn"},
        LevelCase{"UncoveredFail", [](Inputs& i) { i.Comp.UncoveredBottomFrac = 0.13; }, "framing", "fail"},
        LevelCase{"HeadClipped", [](Inputs& i) { i.Rec.Geometry.HeadClippedTop = true; }, "framing_top", "fail"},
        LevelCase{"HairTouchesTheTopEdge", [](Inputs& i) { i.Comp.TopEdgeSubjectFrac = 0.21; }, "framing_crown", "warn"},
        LevelCase{"StrayHairsOnTheTopEdge", [](Inputs& i) { i.Comp.TopEdgeSubjectFrac = 0.02; }, "framing_crown", ""},
        LevelCase{"HairCutStraightUnderBackground", [](Inputs& i) { i.Comp.TopCutSubjectFrac = 0.15; },
                  "framing_crown", "warn"},
        LevelCase{"FewHairsAtTheMastersTop", [](Inputs& i) { i.Comp.TopCutSubjectFrac = 0.02; }, "framing_crown", ""},
        LevelCase{"CutOfAHeadTheSourceCuts",
                  [](Inputs& i) {
                      // Twice the 0.15 that warns in the case above, so the item is absent because
                      // of the clipped head and not because the value is small.
                      i.Comp.TopCutSubjectFrac = 0.3;
                      // A head cut in the source already fails as framing_top, so the milder
                      // framing_crown warning is withheld and the same defect is not reported
                      // twice.
                      i.Rec.Geometry.HeadClippedTop = true;
                  },
                  "framing_crown", ""},
        LevelCase{"TopEdgeOfAHeadTheSourceCuts",
                  [](Inputs& i) {
                      // The same suppression for the other measurement: 0.21 on the top edge warns
                      // when the source shows the whole head, 0.3 is silent when it does not.
                      i.Comp.TopEdgeSubjectFrac = 0.3;
                      i.Rec.Geometry.HeadClippedTop = true;
                  },
                  "framing_crown", ""},
        LevelCase{"NotAFace", [](Inputs& i) { Presence(i, 0.49f); }, "face_presence", "fail"},
        LevelCase{"FacePresent", [](Inputs& i) { Presence(i, 0.5f); }, "face_presence", ""},
        LevelCase{"DigitalEnlarged",
                  [](Inputs& i) {
                      i.Comp.AtPixelSize = true;
                      // About 93 percent of the target. At a print size this would give no item,
                      // since 225 is still accepted there, but a photo made at a pixel size warns
                      // as soon as it is enlarged this much.
                      i.Comp.EffectiveDpi = 280;
                  },
                  "effective_dpi", "warn"},
        LevelCase{"DigitalAtItsSize", [](Inputs& i) { i.Comp.AtPixelSize = true; }, "effective_dpi", ""},
        LevelCase{"DigitalEnlargedTwice",
                  [](Inputs& i) {
                      i.Comp.AtPixelSize = true;
                      // Just under half of 300, so it fails, in line with the print-size limit
                      // where 149.9 fails.
                      i.Comp.EffectiveDpi = 149;
                  },
                  "effective_dpi", "fail"},
        LevelCase{"LowerCaseBackground", [](Inputs& i) { i.Comp.Background = "#ffffff"; }, "background", "pass"},
        LevelCase{"WrongBackground", [](Inputs& i) { i.Comp.Background = "#F0F0F0"; }, "background", "fail"},
        LevelCase{"NoBackgroundRule",
                  [](Inputs& i) { i.Spec.Background.reset(); i.Comp.Background = "#123456"; }, "background", "pass"},
        LevelCase{"RetouchUnsafe", [](Inputs& i) { i.Rec.Retouch.BiometricSafe = false; }, "retouch", "fail"},
        LevelCase{"RetouchUnsafeNotBiometric",
                  [](Inputs& i) { i.Rec.Retouch.BiometricSafe = false; i.Spec.Biometric = false; }, "retouch", "pass"},
        LevelCase{"Edges", [](Inputs&) {}, "edges", "manual"},
        LevelCase{"GlassesAllowed", [](Inputs&) {}, "glasses", "manual"},
        LevelCase{"GlassesForbidden", [](Inputs& i) { i.Spec.Glasses->Policy = "not-allowed"; M(i).LensGlare = 0.5; },
                  "glasses", "manual"},
        LevelCase{"GlassesIfNeededGlare",
                  [](Inputs& i) { i.Spec.Glasses->Policy = "allowed-if-needed"; M(i).LensGlare = 0.0041; },
                  "glasses", "warn"},
        LevelCase{"GlassesIfNeededNoGlare",
                  [](Inputs& i) { i.Spec.Glasses->Policy = "allowed-if-needed"; M(i).LensGlare = 0.004; },
                  "glasses", "manual"},
        LevelCase{"GlassesUnknownGlare", [](Inputs& i) { i.Spec.Glasses.reset(); M(i).LensGlare = 0.0041; },
                  "glasses", "warn"},
        LevelCase{"GlassesUnknownNoGlare", [](Inputs& i) { i.Spec.Glasses.reset(); M(i).LensGlare = 0.004; },
                  "glasses", "manual"},
        LevelCase{"SeedData", [](Inputs& i) { i.Spec.VerifiedDate = "doğrulanmamış"; }, "spec_verified", "warn"},
        LevelCase{"PartlyVerified", [](Inputs& i) { i.Spec.VerifiedDate = "2026-11-09 (kısmi)"; }, "spec_verified", "warn"},
        LevelCase{"Verified", [](Inputs&) {}, "spec_verified", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// The verdict and the print permission are separate results. A failing item makes the verdict
// "fail" but does not by itself stop printing: a head of 10 mm with a yellow gate fails and may
// still be printed. A red gate stops it for a biometric specification, and an unconfirmed face
// stops it for both kinds.
TEST(Compliance, VerdictAndPrintPermission) {
    struct Row {
        const char* Name;
        std::function<void(Inputs&)> Change;
        const char* Overall;
        bool PrintAllowed;
    };
    const Row rows[] = {
        {"red gate blocks a passing photo", [](Inputs& i) { Gate(i, GateLevel::Red); }, "fail", false},
        {"yellow gate and failing head",
         [](Inputs& i) { Gate(i, GateLevel::Yellow); i.Comp.HeadMm = 10; }, "fail", true},
        {"not biometric prints with a red gate",
         [](Inputs& i) { Gate(i, GateLevel::Red); i.Spec.Biometric = false; }, "fail", true},
        {"pass and manual only", [](Inputs&) {}, "pass", true},
        {"one warning", [](Inputs& i) { M(i).GazeH = -0.3; }, "warn", true},
        {"no gate", [](Inputs& i) { i.Analysis.Gate.reset(); }, "pass", true},
        {"not a face", [](Inputs& i) { Presence(i, 0.3f); }, "fail", false},
        {"not a face, not biometric",
         [](Inputs& i) {
             // Same confidence as the row before. Dropping Biometric lifts the block of a red
             // gate, but not this one.
             Presence(i, 0.3f);
             i.Spec.Biometric = false;
         },
         "fail", false},
    };
    for (const Row& row : rows) {
        // Built anew for each row, so changes do not pile up from one row to the next.
        Inputs in;
        row.Change(in);
        const ComplianceReport r = in.Run();
        // EXPECT lets the loop go on after a mismatch, so the row name is needed to tell which
        // case failed.
        EXPECT_EQ(r.Overall, row.Overall) << row.Name;
        EXPECT_EQ(r.PrintAllowed, row.PrintAllowed) << row.Name;
    }
}

// A face whose mesh is an ellipse 200 x 260 pixels centred at (cx, cy), level,
// in a 1000 x 1200 source; its skull estimate reaches 333 pixels above the chin.
void PlaceFace(Inputs& in, float cx, float cy) {
    auto lm = std::make_shared<Landmarks>();
    // The angle is divided by Mesh while the loop runs to Count, so an index at or past Mesh goes
    // on round the same ellipse and cannot stretch the face's outline.
    for (int i = 0; i < Landmarks::Count; ++i) {
        const double t = 2 * 3.141592653589793 * i / Landmarks::Mesh;
        lm->X[i] = cx + 100 * static_cast<float>(std::cos(t));
        lm->Y[i] = cy + 130 * static_cast<float>(std::sin(t));
    }
    // Well above the 0.5 limit, so face_presence stays out and a failing verdict in these tests
    // comes from the framing.
    lm->Confidence = 0.95f;
    in.Analysis.Landmarks = lm;
    HeadGeometry h;
    // Image y grows downwards, so up is -1 and the crown has a smaller y than the chin.
    h.UpX = 0, h.UpY = -1;
    h.ChinX = cx, h.ChinY = cy + 130;
    // 1.28 times the mesh height of 260 is 332.8. With the chin at cy + 130 the crown lands at cy
    // - 202.8, well above the top of the mesh at cy - 130. This gap lets a test cut the skull
    // while the face stays inside.
    h.HeadHeightPx = 1.28 * 260;
    h.CrownX = cx, h.CrownY = h.ChinY - h.HeadHeightPx;
    in.Analysis.Head = h;
    // The frame the head and the photo are tested against; the rows in FaceCutByTheSourceFrame are
    // chosen for this size.
    in.Analysis.SourceWidth = 1000;
    in.Analysis.SourceHeight = 1200;
    // Master = source; a 600 x 700 photo at scale 1 centred on the face.
    in.Rec.Geometry.MasterFromSource = {1, 0, 0, 0, 1, 0};
    in.Comp.Image.Width = 600;
    in.Comp.Image.Height = 700;
    // Photo pixel (0, 0) maps to (cx - 300, cy - 350), half the photo size from the face centre.
    // The part of the photo outside the source therefore follows directly from cx and cy.
    in.Comp.MasterFromPhoto = Affine::Translate(cx - 300, cy - 350);
}

TEST(Compliance, FaceCutByTheSourceFrame) {
    struct Row {
        const char* Name;
        float Cx, Cy;
        // Empty: no framing item of these two.
        const char* Id;
        const char* Level;
        const char* Detail;
        bool PrintAllowed;
    };
    // At x 60 the mesh starts at -40, so the face itself is cut. At x 890 it ends at 990, inside
    // 1000, yet the wider head is cut, and the text says "baş" instead of "yüz". At y 180 the
    // crown is at -22.8 and fails; at y 198 it is at -4.8, which the margin forgives. At x 200 the
    // photo starts at -100, and 100 of its 600 pixels make the 17 percent on the left.
    const Row rows[] = {
        {"inside", 500, 600, "", "", "", true},
        {"mesh past the left edge", 60, 600, "framing_head", "fail",
         "yüz kaynak karenin sol kenarında kesik — tüm baş karede kalacak biçimde yeniden çekin", false},
        {"head past the right edge", 890, 600, "framing_head", "fail",
         "baş kaynak karenin sağ kenarında kesik — tüm baş karede kalacak biçimde yeniden çekin", false},
        {"skull past the top edge", 500, 180, "framing_head", "fail",
         "baş kaynak karenin üst kenarında kesik — tüm baş karede kalacak biçimde yeniden çekin", false},
        {"within the margin", 500, 198, "", "", "", true},
        {"shoulders past the left edge", 200, 600, "framing_sides", "warn",
         "çıktının solda %17, sağda %0'i kaynak karenin dışında (omuz/saç) — daha geniş çekin", true},
    };
    for (const Row& row : rows) {
        // Adds the row name to the failure messages inside this loop pass, so the expectations
        // below need not repeat it.
        SCOPED_TRACE(row.Name);
        Inputs in;
        PlaceFace(in, row.Cx, row.Cy);
        const ComplianceReport r = in.Run();
        const ComplianceItem* head = Find(r, "framing_head");
        const ComplianceItem* sides = Find(r, "framing_sides");
        EXPECT_EQ(r.PrintAllowed, row.PrintAllowed);
        // A row without an id requires both items to be absent; the other rows check just the item
        // they name.
        if (*row.Id == 0) {
            EXPECT_EQ(head, nullptr);
            EXPECT_EQ(sides, nullptr);
            continue;
        }
        const ComplianceItem* item = std::string_view(row.Id) == "framing_head" ? head : sides;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Level, row.Level);
        EXPECT_EQ(item->Detail, row.Detail);
        // The remaining items pass or are manual, so the verdict must equal the level of the
        // framing item.
        EXPECT_EQ(r.Overall, row.Level);
    }
    // A half face is no photo of any kind: a specification that is not
    // biometric blocks it too.
    Inputs plain;
    PlaceFace(plain, 60, 600);
    plain.Spec.Biometric = false;
    EXPECT_FALSE(plain.Run().PrintAllowed);
    EXPECT_EQ(plain.Run().Overall, "fail");
}

TEST(Compliance, PixelSizeAspectIsReported) {
    Inputs in;
    in.Spec = Db().Get("uk-passport");
    // The aspect note belongs to photos made at a pixel size. 600 / 750 is 0.800 while the
    // specification's 35 / 45 is 0.778, so the two sizes cannot both hold.
    in.Comp.AtPixelSize = true;
    in.Comp.Image.Width = 600;
    in.Comp.Image.Height = 750;
    const ComplianceReport r = in.Run();
    const ComplianceItem* item = Find(r, "pixel_size");
    ASSERT_NE(item, nullptr);
    // The difference is information and not a defect, so the item is present at level pass. The
    // pixel size is kept and the scale comes from the width: 600 / 35 gives the 17.1 px/mm in the
    // text.
    EXPECT_EQ(item->Level, "pass");
    EXPECT_EQ(item->Detail,
              "600×750 px (en/boy 0.800) ölçünün 35×45 mm oranından (0.778) farklı; piksel ölçüsü esas alındı, mm "
              "değerleri genişliğe göre (17.1 px/mm)");
    // The same aspect, or a photo made at a print size, says nothing.
    Inputs square;
    square.Comp.AtPixelSize = true;
    square.Comp.Image.Width = 600;
    square.Comp.Image.Height = 600;
    EXPECT_EQ(Find(square.Run(), "pixel_size"), nullptr);
    // The image still has the differing aspect; switching this flag off is enough to remove the
    // item.
    in.Comp.AtPixelSize = false;
    EXPECT_EQ(Find(in.Run(), "pixel_size"), nullptr);
}

TEST(Compliance, DetailTexts) {
    Inputs in;
    // A range without a lower bound prints as "–36", with nothing before the dash, and still
    // accepts the 30 mm head.
    in.Spec.HeadHeightMm = MmRange{std::nullopt, 36.0};
    in.Analysis.Gate->MattingUnreliable = true;
    // Under three quarters of 300, so the item appears, and the half rounds up to 201 in its text.
    in.Comp.EffectiveDpi = 200.5;
    // The glasses item does not depend on the metrics: without them it is still reported, with
    // glare printed as %0.0.
    in.Analysis.Metrics.reset();
    const ComplianceReport r = in.Run();
    EXPECT_EQ(Find(r, "head_height")->Detail, "30.0 mm (aralık –36); tepe: mesh");
    EXPECT_EQ(Find(r, "resolution")->Detail, "1235 px (kırmızı < 400, sarı < 800); zemin kesme güvenilmez");
    EXPECT_EQ(Find(r, "effective_dpi")->Detail, "201 dpi (hedef 300)");
    EXPECT_EQ(Find(r, "glasses")->Detail, "yansıma yok; renkli cam yok (göz çevresi parlama %0.0)");
    EXPECT_EQ(Find(r, "glasses")->Basis, "ICAO");

    Inputs unsafe;
    unsafe.Rec.Retouch.BiometricSafe = false;
    // The reasons replace the standard retouch text and are joined with "; ".
    unsafe.Rec.Retouch.Reasons = {"a", "b"};
    // Without a glasses rule the item stays in the report, but with a general title and "kaynak
    // yok" as its basis.
    unsafe.Spec.Glasses.reset();
    // An empty colour list leaves the brackets in the detail empty. This differs from resetting
    // Background, where there is no rule at all.
    unsafe.Spec.Background->Colors = std::vector<std::string>{};
    const ComplianceReport u = unsafe.Run();
    EXPECT_EQ(Find(u, "retouch")->Detail, "a; b");
    EXPECT_EQ(Find(u, "background")->Detail, "#FFFFFF (izinli: )");
    EXPECT_EQ(Find(u, "glasses")->Title, "Gözlük");
    EXPECT_EQ(Find(u, "glasses")->Basis, "kaynak yok");

    Inputs unsure;
    Presence(unsure, 0.31f);
    const ComplianceReport n = unsure.Run();
    EXPECT_EQ(Find(n, "face_presence")->Title, "Yüz doğrulanamadı");
    EXPECT_EQ(Find(n, "face_presence")->Detail,
              "yüz olasılığı 0.31 (< 0,50): karedeki nesne yüz olarak doğrulanamadı, ölçümler anlamsız — yüzü açık, "
              "kameraya dönük yeniden çekin");
}

// Format takes a number and a pattern in which ";" separates the positive form from the negative
// one, "0" is a digit that is printed even when zero and "#" one that is dropped when zero.
TEST(Compliance, NumberFormats) {
    struct Row {
        double V;
        const char* Pattern;
        const char* Text;
    };
    // Halves round away from zero on the decimal digits as written, not on the stored binary
    // value: 1.005 is stored slightly below 1.005 and still gives 1.01. The sign is chosen after
    // rounding, so -0.04 prints as "+0.0" but -0.06 as "-0.1". A carry may add a digit, as in
    // 99.95 to "100.0". Large numbers get no group separators, and NaN prints as "NaN" whatever
    // the pattern's digits.
    const Row rows[] = {
        {2.5, "0", "3"},           {-2.5, "0", "-3"},          {0.125, "0.00", "0.13"},
        {1.005, "0.00", "1.01"},   {-0.04, "+0.0;-0.0", "+0.0"}, {0.04, "+0.0;-0.0", "+0.0"},
        {-0.06, "+0.0;-0.0", "-0.1"}, {3.0, "+0.00;-0.00", "+3.00"}, {36, "0.#", "36"},
        {32.5, "0.#", "32.5"},     {32.96, "0.#", "33"},       {99.95, "0.0", "100.0"},
        {0.0004, "0.0", "0.0"},    {1234567.891, "0", "1234568"}, {std::numeric_limits<double>::quiet_NaN(), "0.0", "NaN"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Compliance::Format(row.V, row.Pattern), row.Text) << row.V << " " << row.Pattern;
    }
}

std::string ReadFile(const std::filesystem::path& p) {
    // Binary mode prevents newline translation, which a byte comparison would otherwise miss. A
    // file that cannot be opened reads as an empty string, so the comparison with the expected
    // text fails.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A fixed report: its two files must come out byte for byte.
ComplianceReport FixedReport() {
    // The changes bring the levels pass, warn, fail and manual into a single report and refuse
    // printing, so both files exercise their different forms. The expected texts below depend on
    // these values and on those in Inputs.
    Inputs in;
    Gate(in, GateLevel::Red);
    in.Spec.Glasses.reset();
    in.Spec.VerifiedDate = "doğrulanmamış";
    // Lies between the ignored 0.02 and the failing 0.13, so a framing warning appears, placed
    // after the shadow item and before the background.
    in.Comp.UncoveredBottomFrac = 0.05;
    return in.Run();
}

const char* const kFixedJson = R"json({
  "spec": "us",
  "spec_name": "ABD Pasaport/Vize",
  "biometric": true,
  "overall": "fail",
  "print_allowed": false,
  "items": [
    {
      "id": "resolution",
      "title": "\u00C7\u00F6z\u00FCn\u00FCrl\u00FCk (ba\u015F y\u00FCksekli\u011Fi)",
      "level": "fail",
      "detail": "1235 px (k\u0131rm\u0131z\u0131 \u003C 400, sar\u0131 \u003C 800)",
      "basis": "Selvano kap\u0131s\u0131 (Faz 0 \u00A77g)"
    },
    {
      "id": "head_height",
      "title": "Ba\u015F y\u00FCksekli\u011Fi (\u00E7ene\u2013tepe)",
      "level": "pass",
      "detail": "30.0 mm (aral\u0131k 25\u201335); tepe: mesh",
      "basis": "ICAO 9303-3 / spec"
    },
    {
      "id": "eye_line",
      "title": "G\u00F6z \u00E7izgisi (alttan)",
      "level": "pass",
      "detail": "31.5 mm",
      "basis": "spec"
    },
    {
      "id": "roll",
      "title": "Ba\u015F e\u011Fimi (roll)",
      "level": "pass",
      "detail": "\u002B1.2\u00B0 \u2192 g\u00F6z \u00E7izgisi yataya d\u00F6nd\u00FCr\u00FCld\u00FC",
      "basis": "ICAO: g\u00F6z \u00E7izgisi yatay"
    },
    {
      "id": "pose",
      "title": "Ba\u015F duru\u015Fu (yaw/pitch)",
      "level": "pass",
      "detail": "yaw \u002B0.0\u00B0, pitch \u002B2.0\u00B0 (s\u0131n\u0131r \u00B15\u00B0/\u00B16\u00B0 sar\u0131, \u00B18\u00B0/\u00B110\u00B0 k\u0131rm\u0131z\u0131; landmark tahmini)",
      "basis": "ICAO: tam cepheden"
    },
    {
      "id": "eyes_open",
      "title": "G\u00F6zler a\u00E7\u0131k",
      "level": "pass",
      "detail": "EAR 0.31/0.29 (\u003C 0,20 kapal\u0131)",
      "basis": "ICAO/NV\u0130: g\u00F6zler a\u00E7\u0131k"
    },
    {
      "id": "mouth_closed",
      "title": "A\u011F\u0131z kapal\u0131",
      "level": "pass",
      "detail": "dudak aral\u0131\u011F\u0131 y\u00FCz y\u00FCksekli\u011Finin %0.4\u0027i (\u003E %3 a\u00E7\u0131k)",
      "basis": "ICAO: a\u011F\u0131z kapal\u0131"
    },
    {
      "id": "neutral",
      "title": "N\u00F6tr ifade",
      "level": "pass",
      "detail": "a\u011F\u0131z k\u00F6\u015Fesi -1.2% (eksi = yukar\u0131)",
      "basis": "ICAO: n\u00F6tr ifade"
    },
    {
      "id": "gaze",
      "title": "Bak\u0131\u015F kameraya",
      "level": "pass",
      "detail": "iris sapmas\u0131 \u002B0.03 (|\u00B7| \u003E 0,12 sar\u0131)",
      "basis": "NV\u0130: kameraya bak\u0131\u015F"
    },
    {
      "id": "sharpness",
      "title": "Netlik (g\u00F6z b\u00F6lgesi)",
      "level": "pass",
      "detail": "Laplace varyans\u0131 250 (\u003C 80 sar\u0131, \u003C 40 k\u0131rm\u0131z\u0131)",
      "basis": "NV\u0130: keskin"
    },
    {
      "id": "exposure",
      "title": "Y\u00FCz pozlamas\u0131",
      "level": "pass",
      "detail": "y\u00FCz L* 70 (geli\u015Ftirme sonras\u0131; \u003C 50 / \u003E 80 sar\u0131), patlak %1.2",
      "basis": "NV\u0130: y\u00FCz net ve ayd\u0131nl\u0131k"
    },
    {
      "id": "backdrop_shadow",
      "title": "Kaynak fonda g\u00F6lge",
      "level": "pass",
      "detail": "\u0394L* 5 (\u003E 12 sar\u0131; fon de\u011Fi\u015Ftirilir, sa\u00E7 kenar\u0131n\u0131 kontrol edin)",
      "basis": "NV\u0130: fonda g\u00F6lge yok"
    },
    {
      "id": "shadow",
      "title": "Y\u00FCzde g\u00F6lge dengesi",
      "level": "pass",
      "detail": "sol\u2013sa\u011F yanak \u0394L* -3.1 (\u003E 12 sar\u0131)",
      "basis": "NV\u0130: \u0131\u015F\u0131k e\u015Fit, g\u00F6lge yok"
    },
    {
      "id": "framing",
      "title": "Kadraj (omuzlar)",
      "level": "warn",
      "detail": "\u00E7\u0131kt\u0131n\u0131n alttan %5\u0027i kaynak karenin d\u0131\u015F\u0131nda \u2014 daha geni\u015F (bel \u00FCst\u00FC) \u00E7ekin",
      "basis": "NV\u0130: y\u00FCz ortal\u0131, omuzlar"
    },
    {
      "id": "background",
      "title": "Zemin rengi",
      "level": "pass",
      "detail": "#FFFFFF (izinli: #FFFFFF)",
      "basis": "NV\u0130: beyaz desensiz"
    },
    {
      "id": "retouch",
      "title": "R\u00F6tu\u015F biyometri\u011Fe uygun",
      "level": "pass",
      "detail": "yaln\u0131z netle\u015Ftirme/hafif cilt/WB; y\u00FCz sentezi yok",
      "basis": "ICAO PQ: g\u00F6r\u00FCn\u00FCm\u00FC de\u011Fi\u015Ftiren r\u00F6tu\u015F yok"
    },
    {
      "id": "edges",
      "title": "Sa\u00E7/\u00F6rt\u00FC kenar\u0131",
      "level": "manual",
      "detail": "zemin kesme kenar\u0131n\u0131 b\u00FCy\u00FCt\u00FCp kontrol edin (hale/kal\u0131nt\u0131 red sebebi)",
      "basis": "ICAO PQ"
    },
    {
      "id": "glasses",
      "title": "G\u00F6zl\u00FCk",
      "level": "manual",
      "detail": "\u00FClke kural\u0131 do\u011Frulanmam\u0131\u015F \u2014 g\u00F6zl\u00FCks\u00FCz \u00E7ekim \u00F6nerilir (g\u00F6z \u00E7evresi parlama %0.1)",
      "basis": "kaynak yok"
    },
    {
      "id": "head_cover",
      "title": "Ba\u015Fl\u0131k / \u00F6rt\u00FC",
      "level": "manual",
      "detail": "zorunlu din\u00EE \u00F6rt\u00FCde y\u00FCz \u00E7ene ucundan al\u0131na kadar g\u00F6r\u00FCn\u00FCr; \u015Fapka yok",
      "basis": "NV\u0130"
    },
    {
      "id": "spec_verified",
      "title": "\u00D6l\u00E7\u00FC kayna\u011F\u0131",
      "level": "warn",
      "detail": "bu \u00F6l\u00E7\u00FC resm\u00EE kaynaktan do\u011Frulanmam\u0131\u015F (tohum veri)",
      "basis": "specs.json"
    }
  ]
})json";

// The text form keeps characters unescaped, leaves out the basis and ends each line, the last
// included, with a newline. Symbols are padded to four characters, hence the spaces in "RED " and
// "OK  ", so the titles line up.
const char* const kFixedText =
    "Uyum raporu — ABD Pasaport/Vize (us) — genel: FAIL — RESMÎ BASKI ENGELLİ\n"
    "  [RED ] Çözünürlük (baş yüksekliği): 1235 px (kırmızı < 400, sarı < 800)\n"
    "  [OK  ] Baş yüksekliği (çene–tepe): 30.0 mm (aralık 25–35); tepe: mesh\n"
    "  [OK  ] Göz çizgisi (alttan): 31.5 mm\n"
    "  [OK  ] Baş eğimi (roll): +1.2° → göz çizgisi yataya döndürüldü\n"
    "  [OK  ] Baş duruşu (yaw/pitch): yaw +0.0°, pitch +2.0° (sınır ±5°/±6° sarı, ±8°/±10° kırmızı; landmark tahmini)\n"
    "  [OK  ] Gözler açık: EAR 0.31/0.29 (< 0,20 kapalı)\n"
    "  [OK  ] Ağız kapalı: dudak aralığı yüz yüksekliğinin %0.4'i (> %3 açık)\n"
    "  [OK  ] Nötr ifade: ağız köşesi -1.2% (eksi = yukarı)\n"
    "  [OK  ] Bakış kameraya: iris sapması +0.03 (|·| > 0,12 sarı)\n"
    "  [OK  ] Netlik (göz bölgesi): Laplace varyansı 250 (< 80 sarı, < 40 kırmızı)\n"
    "  [OK  ] Yüz pozlaması: yüz L* 70 (geliştirme sonrası; < 50 / > 80 sarı), patlak %1.2\n"
    "  [OK  ] Kaynak fonda gölge: ΔL* 5 (> 12 sarı; fon değiştirilir, saç kenarını kontrol edin)\n"
    "  [OK  ] Yüzde gölge dengesi: sol–sağ yanak ΔL* -3.1 (> 12 sarı)\n"
    "  [UYAR] Kadraj (omuzlar): çıktının alttan %5'i kaynak karenin dışında — daha geniş (bel üstü) çekin\n"
    "  [OK  ] Zemin rengi: #FFFFFF (izinli: #FFFFFF)\n"
    "  [OK  ] Rötuş biyometriğe uygun: yalnız netleştirme/hafif cilt/WB; yüz sentezi yok\n"
    "  [ELLE] Saç/örtü kenarı: zemin kesme kenarını büyütüp kontrol edin (hale/kalıntı red sebebi)\n"
    "  [ELLE] Gözlük: ülke kuralı doğrulanmamış — gözlüksüz çekim önerilir (göz çevresi parlama %0.1)\n"
    "  [ELLE] Başlık / örtü: zorunlu dinî örtüde yüz çene ucundan alına kadar görünür; şapka yok\n"
    "  [UYAR] Ölçü kaynağı: bu ölçü resmî kaynaktan doğrulanmamış (tohum veri)\n";

class ReportFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory; otherwise one could delete files another is about to read.
        dir_ = std::filesystem::temp_directory_path() / ("selvano-uyum-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    // GoogleTest also calls this after a failed assertion in the test body, so the files do not
    // stay behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ReportFiles, WrittenByteForByte) {
    const ComplianceReport r = FixedReport();
    // The second argument is the stem of both names; "_uyum.json" and "_uyum.txt" are appended to
    // it.
    r.WriteFiles(dir_.string(), "us-passport-visa");
    EXPECT_EQ(ReadFile(dir_ / "us-passport-visa_uyum.json"), kFixedJson);
    EXPECT_EQ(ReadFile(dir_ / "us-passport-visa_uyum.txt"), kFixedText);
}

TEST_F(ReportFiles, ReadBackEqual) {
    const ComplianceReport r = FixedReport();
    r.WriteFiles(dir_.string(), "x");
    const auto back = CoreJson::Read<ComplianceReport>(ReadFile(dir_ / "x_uyum.json"));
    ASSERT_TRUE(back.has_value());
    // Compares the whole report, so a field that is lost or altered on the way through the JSON
    // file is noticed, including texts that were written with escapes.
    EXPECT_EQ(*back, r);
    // Reading is tolerant: the unknown key "other" is skipped and the keys that are absent leave
    // empty strings, false and no items. The extra brackets round the expected report keep the
    // macro from splitting it at its commas.
    EXPECT_EQ(*CoreJson::Read<ComplianceReport>("{\"other\": [1], \"spec\": \"a\"}"),
              (ComplianceReport{"a", "", false, "", false, {}}));
}

TEST_F(ReportFiles, IdThatIsNoFileNameIsRefused) {
    // The id becomes part of a file name, so an empty one, "..", and ids with a slash are refused
    // with an exception; otherwise a report could end up outside the given directory.
    for (const char* id : {"", "..", "../x", "a/b"}) {
        EXPECT_THROW(FixedReport().WriteFiles(dir_.string(), id), ArgumentError) << id;
    }
}

TEST(ComplianceText, HeaderAndSymbols) {
    ComplianceReport r;
    r.Spec = "s";
    r.SpecName = "Ad";
    r.Overall = "warn";
    // With printing allowed the header ends after the verdict; the fixed text shows the extra
    // notice for a refused one. As there are no items, the header line is the whole text.
    r.PrintAllowed = true;
    EXPECT_EQ(r.ToText(), "Uyum raporu — Ad (s) — genel: WARN\n");
    EXPECT_EQ(ComplianceReport::Sym("pass"), "OK  ");
    EXPECT_EQ(ComplianceReport::Sym("warn"), "UYAR");
    EXPECT_EQ(ComplianceReport::Sym("fail"), "RED ");
    EXPECT_EQ(ComplianceReport::Sym("manual"), "ELLE");
    // The match is case-sensitive, and a level it does not know falls back to the symbol for a
    // manual check, so it is not shown as passed.
    EXPECT_EQ(ComplianceReport::Sym("PASS"), "ELLE");
}

}  // namespace
}  // namespace selvano
