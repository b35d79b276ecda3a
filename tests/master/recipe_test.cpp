/*
 * Checks the Recipe record against its JSON form in both directions. Written text is parsed into a
 * JsonValue tree, so tests can look at member names, their order and the exact digits of numbers.
 * Full fills in the optional parts for the round trip and the edit test. Further tests cover how
 * analysis results are converted and rounded for the recipe, and which documents FromJson refuses
 * or completes with defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/errors.h"
#include "core/json/json_value.h"
#include "core/master/recipe.h"

namespace selvano {
namespace {

// Keeps the order of the document, so comparing the result with a list also checks the order of
// writing.
std::vector<std::string> Names(const JsonValue& object) {
    std::vector<std::string> names;
    for (const auto& m : object.Members) names.push_back(m.first);
    return names;
}

// The reference points into the given object, so the caller must keep the parsed document alive.
// An absent name throws, which fails the test instead of handing back an empty value.
const JsonValue& Member(const JsonValue& object, std::string_view name) {
    for (const auto& m : object.Members) {
        if (m.first == name) return m.second;
    }
    throw std::runtime_error("no member " + std::string(name));
}

TEST(Recipe, FreshRecipeWritesEveryPresentPart) {
    const JsonValue doc = JsonValue::Parse(Recipe{}.ToJson());
    // Edits is empty in a fresh recipe, so nothing is written for it.
    EXPECT_EQ(Names(doc), (std::vector<std::string>{"schema", "schema_version", "created_utc", "app", "source",
                                                     "analysis", "geometry", "develop", "matte", "retouch",
                                                     "master", "outputs", "timings_ms"}));
    EXPECT_EQ(Member(doc, "schema").Text, "selvano.tarif");
    // Text holds a number's digits as written, so 1.0 would not pass for 1.
    EXPECT_EQ(Member(doc, "schema_version").Text, "1");
    EXPECT_TRUE(Member(doc, "created_utc").Text.ends_with("+00:00"));
    EXPECT_EQ(Names(Member(doc, "analysis")),
              (std::vector<std::string>{"face_score", "face_count", "landmark_presence", "notes"}));
    EXPECT_EQ(Names(Member(doc, "source")).size(), 13u);  // no camera, no raw_render
    EXPECT_EQ(Member(Member(doc, "source"), "exif_orientation").Text, "1");
    EXPECT_EQ(Member(Member(doc, "master"), "format").Text, "png-rgba8-srgb-straight");
    EXPECT_EQ(Member(Member(doc, "retouch"), "biometric_safe").Type, JsonValue::Kind::True);
    EXPECT_EQ(Member(Member(Member(doc, "retouch"), "params"), "eye_sharpen").Text, "0");
    EXPECT_EQ(Names(Member(doc, "develop")),
              (std::vector<std::string>{"gain_r", "gain_g", "gain_b", "exposure_ev", "contrast",
                                        "highlight_shoulder", "wb_mode", "exposure_mode"}));
    // The comparison is on digits, so a float widened to double, 0.800000011920929, would fail.
    EXPECT_EQ(Member(Member(doc, "develop"), "highlight_shoulder").Text, "0.8");
    EXPECT_EQ(Names(Member(doc, "geometry")).size(), 11u);  // hair_top_y, source_bottom_y absent
    EXPECT_EQ(Names(Member(doc, "matte")).size(), 7u);
    EXPECT_EQ(Member(Member(doc, "app"), "os").Text, "linux-x64");
    EXPECT_EQ(Member(Member(doc, "app"), "core_version").Text, "0.1.0");
}

Recipe Full() {
    Recipe r;
    r.Source.FileName = "DSC_0001.NEF";
    r.Source.Format = "raw";
    // More than 32 bits can hold, so a narrower size would not survive the round trip.
    r.Source.Size = 25'000'000'000;
    CameraInfo cam;
    cam.Make = "Nikon";
    cam.Iso = 200;
    cam.Shutter = 0.008f;
    cam.Taken = DateTimeOffset::ParseIso("2026-11-09T14:03:07.25+03:00");
    cam.CameraWb = std::vector<float>{2.1f, 1, 1.4f, 1};
    r.Source.Camera = cam;
    r.Source.RawRender = RawRenderRecipe{0.3, "filmic", true};
    r.Analysis.FaceBox = std::vector<double>{10.5, 20, 300, 400.1};
    r.Analysis.Sheet = SheetInfo{true, 4, 4, "grid", std::vector<std::int32_t>{1, 2, 3, 4}};
    r.Analysis.Gate = GateInfo{"yellow", 640, 24.12, true, {"çözünürlük düşük"}};
    FaceMetrics m(1.234567, -2, 3, 0.3, 0.31, 0.01, -0.02, 0.05, 0.01, 123.45, -4.5);
    m.FaceLstar = 61.5;  // measured, so the record compares equal
    // Left unmeasured this would be NaN, which equals nothing, and the final comparison of the
    // round trip would fail.
    m.BackgroundUnevenness = 3.25;
    // MetricsMap rounds, so the recipe already holds the shortened figures before it is first
    // written.
    r.Analysis.Metrics = AnalysisInfo::MetricsMap(m);
    r.Analysis.Checks = AnalysisInfo::ChecksMap(m);
    ShotScore score;
    score.Total = 81.5;
    // Both lists exist in a fresh ShotScore, so entries can be added without creating them first.
    score.Components->push_back({"sharp", "Netlik", 90, 2, "123", std::nullopt});
    score.Reasons->push_back("göz kısık");
    r.Analysis.ShotScore = score;
    r.Geometry.Chin = {500, 900.5};
    r.Geometry.HairTopY = 120.5;
    r.Develop->FaceLstarAfter = 66.12;
    r.Develop->BackgroundRgb = std::vector<double>{0.9, 0.9, 0.91};
    r.Matte.Models.push_back({"modnet-int8", "1", "ab"});
    r.Matte.Options = MatteOptions{};
    r.Retouch.Params = RetouchParams{}.WithSharpness(2);
    r.Retouch.BiometricSafe = false;
    r.Retouch.Reasons = {"netleştirme sınırın üstünde"};
    EditParams e;
    e.SkinSmooth = 0.3;
    r.Edits = e;
    r.Outputs.push_back({"tr-biometric", "tr-biometric.jpg", 591, 709, 300, "#FFFFFF", 34.02, 300, "pass",
                         std::string("tr-biometric_uyum.json")});
    r.TimingsMs.Set("decode", 12.5);
    r.TimingsMs.Set("compose_tr", 3);
    return r;
}

TEST(Recipe, RoundTrip) {
    const Recipe r = Full();
    const std::string text = r.ToJson();
    Recipe back = Recipe::FromJson(text);
    // Comparing texts covers the content of every written part, the edits included, before these
    // are replaced below.
    EXPECT_EQ(back.ToJson(), text);
    // Shared lists compare by identity; everything else by value.
    ASSERT_TRUE(back.Edits.has_value());
    // Reading creates new list objects inside Edits, which would compare unequal despite equal
    // content. Taking over the original ones leaves the rest of the record to be compared by
    // value.
    back.Edits = r.Edits;
    EXPECT_EQ(back, r);
}

TEST(Recipe, NotANumberTravelsAsText) {
    Recipe r;
    FaceMetrics m;  // background unevenness not measured
    r.Analysis.Metrics = AnalysisInfo::MetricsMap(m);
    const std::string text = r.ToJson();
    // JSON has no literal for NaN, so the map value is written as a string and must come back as a
    // number.
    EXPECT_NE(text.find("\"background_unevenness\": \"NaN\""), std::string::npos);
    const Recipe back = Recipe::FromJson(text);
    EXPECT_TRUE(std::isnan(*back.Analysis.Metrics->Find("background_unevenness")));
}

TEST(Recipe, MetricsRoundHalfToEvenWithTheirDecimals) {
    FaceMetrics m;
    m.RollDeg = 0.125;      // 2 decimals: tie to even
    m.EarA = 0.2345;        // 3 decimals
    m.EyeSharpness = 1e17;  // too large to round
    const auto map = AnalysisInfo::MetricsMap(m);
    // 0.125 is exact in binary, so 12.5 hundredths is a true tie and goes to the even 12; rounding
    // half up would give 0.13.
    EXPECT_EQ(*map.Find("roll_deg"), 0.12);
    EXPECT_EQ(*map.Find("ear_a"), 0.234);
    // A value this large passes through unchanged.
    EXPECT_EQ(*map.Find("eye_sharpness"), 1e17);
    EXPECT_EQ(map.size(), 16u);
    const auto checks = AnalysisInfo::ChecksMap(m);
    EXPECT_EQ(*checks.Find("eyes_open"), "Fail");  // EAR 0
    EXPECT_EQ(*checks.Find("shadow"), "Pass");
}

TEST(Recipe, GateAndSheetFromTheAnalysis) {
    ResolutionGate g;
    g.Level = GateLevel::Yellow;
    g.HeadPx = 640.5;
    g.Megapixels = 24.125;
    g.RawRecommended = true;
    g.Messages = {"m"};
    // The head size 640.5 becomes 640, and 24.125 megapixels become 24.12, again the even
    // neighbour.
    EXPECT_EQ(GateInfo::From(g), (GateInfo{"yellow", 640, 24.12, true, {"m"}}));
    SheetResult s;
    s.IsSheet = true;
    s.SimilarFaces = 6;
    s.Cells = 6;
    s.How = "grid";
    s.Region = RectI{100, 50, 400, 650};
    // The region changes from edges to position and size: 400 - 100 gives the width 300 and 650 -
    // 50 the height 600.
    EXPECT_EQ(SheetInfo::From(s), (SheetInfo{true, 6, 6, "grid", std::vector<std::int32_t>{100, 50, 300, 600}}));
}

TEST(Recipe, TimingsKeepFirstRunOrder) {
    Recipe r;
    r.TimingsMs.Set("a", 1);
    r.TimingsMs.Set("b", 2);
    // Setting "a" again replaces its value but keeps its place before "b".
    r.TimingsMs.Set("a", 3);
    const JsonValue doc = JsonValue::Parse(r.ToJson());
    const JsonValue& t = Member(doc, "timings_ms");
    EXPECT_EQ(Names(t), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Member(t, "a").Text, "3");
}

// E is the one error type accepted; any other exception leaves the function and fails the calling
// test. The message must match in full.
template <class E>
void ExpectFailure(std::string_view text, const std::string& message) {
    try {
        Recipe::FromJson(text);
        ADD_FAILURE() << text;
    } catch (const E& e) {
        EXPECT_EQ(e.what(), message) << text;
    }
}

TEST(Recipe, ReadingRules) {
    ExpectFailure<InvalidDataError>("null", "tarif boş");
    ExpectFailure<InvalidDataError>(R"({"schema": "selvano.is"})", "tarif değil: selvano.is");
    // An explicit null is refused and leaves the name in the message blank, whereas an absent
    // schema takes the default, as the empty object below shows.
    ExpectFailure<InvalidDataError>(R"({"schema": null})", "tarif değil: ");
    ExpectFailure<InvalidDataError>(R"({"schema": "Selvano.Tarif"})", "tarif değil: Selvano.Tarif");
    // Only a version above the supported 1 is refused; a lower one, even -3, is read and kept as
    // it stands.
    ExpectFailure<NotSupportedError>(R"({"schema_version": 2})", "tarif şeması 2 bu sürümden yeni (1)");
    // Broken syntax and a value of the wrong type surface as the reader's own JsonFormatError, not
    // as a recipe error.
    EXPECT_THROW(Recipe::FromJson("{\"schema\": "), JsonFormatError);
    EXPECT_THROW(Recipe::FromJson(R"({"geometry": {"scale": "wide"}})"), JsonFormatError);

    EXPECT_EQ(Recipe::FromJson("{}").Schema, "selvano.tarif");
    EXPECT_EQ(Recipe::FromJson(R"({"schema_version": -3, "unknown": {"x": [1]}})").SchemaVersion, -3);
}

TEST(Recipe, EditSaveShape) {
    // What the job service writes after an edit: outputs without the
    // composition's figures, the master file name kept.
    Recipe r = Full();
    r.Master = MasterInfo{"ana_kopya.png", "png-rgba8-srgb-straight", 10, 20, std::string(64, 'a')};
    r.Outputs = {OutputInfo{"tr-biometric", "tr-biometric.jpg", 591, 709, 300, "", 0, 0, "warn", std::nullopt}};
    // Without the edits the document is back to the 13 members of a fresh recipe.
    r.Edits.reset();
    const JsonValue doc = JsonValue::Parse(r.ToJson());
    EXPECT_EQ(Names(doc).size(), 13u);
    const JsonValue& out = Member(doc, "outputs").Items.at(0);
    EXPECT_EQ(Member(out, "background").Text, "");
    EXPECT_EQ(Member(out, "head_mm").Text, "0");
    // Of the ten fields only the last, an empty optional, is left out. The empty background and
    // the zero figures are plain values and are still written.
    EXPECT_EQ(Names(out).size(), 9u);
    EXPECT_EQ(Member(Member(doc, "master"), "file").Text, "ana_kopya.png");
}

}  // namespace
}  // namespace selvano
