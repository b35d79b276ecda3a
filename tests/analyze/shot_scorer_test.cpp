/*
 * Checks how a face analysis becomes a score out of 100, from the table of weights, parameters and
 * caps to the reasons and texts shown. Best() supplies an analysis in which every component scores
 * 100; the table-driven cases and the text test change a few of its measurements, call
 * ShotScorer::Score and look up the affected component by id. The expected numbers depend on the
 * built-in ScoreConfig, so changing a weight, parameter or cap there moves them. TableGaps instead
 * passes its own altered copy of that table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/analyze/score_config.h"
#include "core/analyze/shot_scorer.h"
#include "core/base/errors.h"

namespace selvano {
namespace {

using Strings = std::vector<std::string>;

TEST(ScoreConfig, BuiltInTable) {
    const ScoreConfig& a = ScoreConfig::Default();
    // Comparing addresses shows that repeated calls return one shared object; the next check
    // compares its contents with a fresh load.
    EXPECT_EQ(&a, &ScoreConfig::Default());
    EXPECT_EQ(a, ScoreConfig::LoadEmbedded());
    EXPECT_EQ(a.ConfigVersion, 1);

    double sum = 0;
    for (const auto& [k, v] : *a.Weights) sum += v;
    EXPECT_EQ(sum, 100);
    EXPECT_EQ(a.Weights->size(), 11u);
    // Together with the 25 distinct names below, this count means the table holds exactly those
    // parameters, so adding one requires changing both.
    EXPECT_EQ(a.Params->size(), 25u);
    for (const char* key : {"sharp_lo", "sharp_hi", "face_lstar_min", "face_lstar_max", "face_lstar_span",
                            "clip_high_penalty", "ear_closed", "ear_open", "mouth_ok", "mouth_bad", "smile_ok",
                            "smile_bad", "gaze_bad", "roll_ok", "roll_bad", "yaw_ok", "yaw_bad", "pitch_ok",
                            "pitch_bad", "shadow_ok", "shadow_bad", "bg_ok", "bg_bad", "multi_face", "gate_yellow"})
        EXPECT_NO_THROW(a.P(key)) << key;
    EXPECT_EQ(a.P("sharp_lo"), 40);
    EXPECT_EQ(*a.Cap("gate_red"), 40);

    // A try block is used instead of EXPECT_THROW because the message, with the missing key in it,
    // is checked as well as the type.
    try {
        a.P("nope");
        FAIL();
    } catch (const KeyNotFoundError& e) {
        EXPECT_STREQ(e.what(), "puan parametresi yok: nope");
    }
}

TEST(ScoreConfig, WrittenWithoutNote) {
    std::string text = CoreJson::Write(ScoreConfig::Default());
    EXPECT_EQ(text.find("note"), std::string::npos);
    // The quotes are part of the search, so a key is not mistaken for the same letters inside a
    // longer word.
    auto at = [&](const char* k) { return text.find(std::string("\"") + k + "\""); };
    EXPECT_LT(at("config_version"), at("weights"));
    EXPECT_LT(at("weights"), at("params"));
    EXPECT_LT(at("params"), at("caps"));
    EXPECT_EQ(CoreJson::Read<ScoreConfig>(text), ScoreConfig::Default());
}

// Every measurement at its best, a green gate, one face.
FaceAnalysis Best() {
    FaceAnalysis a;
    a.Face = selvano::Face{100, 100, 400, 500, 0.95f, {}};
    // An empty object is enough: landmarks have to be present for scoring, while the measurements
    // come from Metrics.
    a.Landmarks = std::make_shared<const Landmarks>();
    // The arguments are positional, so a new constructor parameter in the middle would shift these
    // values. The two 0.3 are the openings of the two eyes.
    FaceMetrics m(0, 0, 0, 0.3, 0.3, 0, 0, 0, 0, 500, 0);
    m.FaceLstar = 68;
    m.BackgroundUnevenness = 2;
    a.Metrics = m;
    a.Sheet.SimilarFaces = 1;
    ResolutionGate g;
    g.Level = GateLevel::Green;
    g.HeadPx = 900;
    a.Gate = g;
    return a;
}

// Returns a reference into the score's own component list, so the score has to outlive it. An
// unknown id throws, which ends the test with the id in the message.
const ScoreComponent& Component(const ShotScore& s, const std::string& id) {
    for (const auto& c : *s.Components)
        if (c.Id == id) return c;
    throw std::runtime_error("no component " + id);
}

TEST(ShotScorer, WithoutMeasurements) {
    FaceAnalysis none;
    ShotScore s = ShotScorer::Score(none);
    EXPECT_EQ(s.Total, 0);
    EXPECT_EQ(s.Uncapped, 0);
    EXPECT_EQ(*s.Reasons, Strings{"yüz yok"});
    EXPECT_EQ(*s.Caps, Strings{"no_landmarks"});
    EXPECT_TRUE(s.Components->empty());
    EXPECT_EQ(s.Summary(), "yüz yok");

    // A face without landmarks stops the scoring as well, but with a different reason from having
    // no face.
    FaceAnalysis faceOnly;
    faceOnly.Face = selvano::Face{};
    EXPECT_EQ(*ShotScorer::Score(faceOnly).Reasons, Strings{"yüz noktaları bulunamadı"});
}

TEST(ShotScorer, BestFrame) {
    ShotScore s = ShotScorer::Score(Best());
    ASSERT_EQ(s.Components->size(), 11u);
    for (const auto& c : *s.Components) {
        EXPECT_EQ(c.Score, 100) << c.Id;
        EXPECT_FALSE(c.Reason.has_value()) << c.Id;
    }
    EXPECT_EQ(s.Uncapped, 100);
    EXPECT_EQ(s.Total, 100);
    // With no reasons to list, the summary falls back to this word.
    EXPECT_EQ(s.Summary(), "uygun");
    EXPECT_EQ(Component(s, "resolution").Value, "baş 900 px");
    EXPECT_EQ(Component(s, "yaw_pitch").Value, "yaw 0°, pitch 0°");
    EXPECT_EQ(Component(s, "exposure").Value, "L* 68 → 68, patlak %0.0");
}

struct ScoreCase {
    const char* Name;
    // Applied to a fresh Best() for each case, so no change carries over to the next.
    std::function<void(FaceAnalysis&)> Change;
    const char* Id;
    double Score;
    // No value means the component must give no reason, which can hold below 100 too: a roll of 5
    // degrees scores 76.9 without one.
    std::optional<std::string> Reason;
    // The score before caps, or -1 to leave it unchecked. Closed eyes bring it to 80, so that
    // component weighs 20; a red gate brings it to 96, so resolution weighs 4, and a yellow one at
    // 70 costs 4 * 0.3 = 1.2, leaving 98.8.
    double Uncapped;
    // The score after caps, with -1 again meaning unchecked.
    double Total;
    // Compared in every case and in order, so an empty list asserts that no cap applied.
    Strings Caps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScoreCase. Without it, failures would print the struct as raw bytes.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.Name; }

class ShotScoreCases : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ShotScoreCases, ComponentReasonAndCaps) {
    const ScoreCase& c = GetParam();
    FaceAnalysis a = Best();
    c.Change(a);
    ShotScore s = ShotScorer::Score(a);
    const ScoreComponent& comp = Component(s, c.Id);
    // So tight a tolerance works because component scores arrive rounded to one decimal: 10/13 of
    // 100 is expected as 76.9, not 76.923.
    EXPECT_NEAR(comp.Score, c.Score, 1e-9);
    EXPECT_EQ(comp.Reason, c.Reason);
    if (c.Uncapped >= 0) {
        EXPECT_NEAR(s.Uncapped, c.Uncapped, 1e-9);
    }
    if (c.Total >= 0) {
        EXPECT_NEAR(s.Total, c.Total, 1e-9);
    }
    EXPECT_EQ(*s.Caps, c.Caps);
}

void Sharp(FaceAnalysis& a, double v) { a.Metrics->EyeSharpness = v; }
// Only one eye changes and the other stays at 0.3, so the eye cases also show that a single closed
// eye is enough to lower the component.
void Ears(FaceAnalysis& a, double v) { a.Metrics->EarB = v; }
void Gate(FaceAnalysis& a, GateLevel l) { a.Gate->Level = l; }

// The sharpness scores do not rise linearly: between 40 and 400 a straight line would give 11.1 at
// 80, while ln(81/41) / ln(401/41) gives the expected 29.9. At 40 and at 39 the score is 0 either
// way and only the reason differs. Signed measurements are judged by size, as with a roll of -13,
// but the sign of the pitch chooses between the head-down and head-up reasons.
INSTANTIATE_TEST_SUITE_P(
    Table, ShotScoreCases,
    ::testing::Values(
        ScoreCase{"sharp_40", [](auto& a) { Sharp(a, 40); }, "sharpness", 0, "hafif bulanık", -1, -1, {}},
        ScoreCase{"sharp_39", [](auto& a) { Sharp(a, 39); }, "sharpness", 0, "bulanık", -1, -1, {}},
        ScoreCase{"sharp_80", [](auto& a) { Sharp(a, 80); }, "sharpness", 29.9, std::nullopt, -1, -1, {}},
        ScoreCase{"sharp_120", [](auto& a) { Sharp(a, 120); }, "sharpness", 47.5, std::nullopt, -1, -1, {}},
        ScoreCase{"sharp_400", [](auto& a) { Sharp(a, 400); }, "sharpness", 100, std::nullopt, 100, 100, {}},
        ScoreCase{"eyes_closed", [](auto& a) { Ears(a, 0.15); }, "eyes_open", 0, "göz kırpık", 80, 30,
                  {"eyes_closed"}},
        ScoreCase{"eyes_half", [](auto& a) { Ears(a, 0.22); }, "eyes_open", 57.1, "gözler yarı kapalı", -1, -1, {}},
        ScoreCase{"gate_red", [](auto& a) { Gate(a, GateLevel::Red); }, "resolution", 0, "çözünürlük düşük", 96, 40,
                  {"gate_red"}},
        ScoreCase{"gate_red_eyes_closed",
                  [](auto& a) {
                      // Both losses add up, 100 - 4 - 20 = 76, and of the two caps, 40 and 30, the
                      // lower one sets the total.
                      Gate(a, GateLevel::Red);
                      Ears(a, 0.15);
                  },
                  "resolution", 0, "çözünürlük düşük", 76, 30, {"gate_red", "eyes_closed"}},
        ScoreCase{"gate_yellow", [](auto& a) { Gate(a, GateLevel::Yellow); }, "resolution", 70, "çözünürlük sınırda",
                  98.8, 98.8, {}},
        ScoreCase{"no_gate", [](auto& a) { a.Gate.reset(); }, "resolution", 100, std::nullopt, 100, 100, {}},
        ScoreCase{"yaw_6", [](auto& a) { a.Metrics->YawDeg = 6; a.Metrics->PitchDeg = 2; }, "yaw_pitch", 60,
                  "baş dönük", -1, -1, {}},
        ScoreCase{"pitch_down", [](auto& a) { a.Metrics->YawDeg = 2; a.Metrics->PitchDeg = 8; }, "yaw_pitch", 58.3,
                  "baş aşağı", -1, -1, {}},
        ScoreCase{"pitch_up", [](auto& a) { a.Metrics->YawDeg = 2; a.Metrics->PitchDeg = -8; }, "yaw_pitch", 58.3,
                  "baş yukarı", -1, -1, {}},
        ScoreCase{"roll_5", [](auto& a) { a.Metrics->RollDeg = 5; }, "roll", 76.9, std::nullopt, -1, -1, {}},
        ScoreCase{"roll_13", [](auto& a) { a.Metrics->RollDeg = -13; }, "roll", 15.4, "baş eğik", -1, -1, {}},
        ScoreCase{"background_nan", [](auto& a) { a.Metrics->BackgroundUnevenness = std::nan(""); },
                  "background_shadow", 100, std::nullopt, 100, 100, {}},
        ScoreCase{"background_14", [](auto& a) { a.Metrics->BackgroundUnevenness = 14; }, "background_shadow", 50,
                  "fonda gölge", -1, -1, {}},
        ScoreCase{"face_dark", [](auto& a) { a.Metrics->FaceLstar = 30; }, "exposure", 27, "yüz karanlık", -1, -1, {}},
        ScoreCase{"face_clipped", [](auto& a) { a.Metrics->FaceClipHigh = 0.1; }, "exposure", 60,
                  "yüzde parlama/patlama", -1, -1, {}},
        ScoreCase{"mouth_open", [](auto& a) { a.Metrics->MouthGap = 0.026; }, "mouth_neutral", 50, "ağız açık", -1, -1,
                  {}},
        ScoreCase{"smiling", [](auto& a) { a.Metrics->SmileLift = -0.05; }, "mouth_neutral", 40, "gülümsüyor", -1, -1,
                  {}},
        ScoreCase{"gaze_off", [](auto& a) { a.Metrics->GazeH = -0.15; }, "gaze", 25, "bakış kayık", -1, -1, {}},
        ScoreCase{"face_shadow", [](auto& a) { a.Metrics->ShadowDeltaL = -14; }, "face_shadow", 50, "yüzde gölge", -1,
                  -1, {}},
        ScoreCase{"several_people",
                  [](auto& a) {
                      a.Sheet.SimilarFaces = 2;
                      // Two similar faces count as several people only because this is not a
                      // sheet; the next case has four and keeps its 100.
                      a.Sheet.IsSheet = false;
                  },
                  "single_face", 40, "birden fazla yüz", 98.2, 98.2, {}},
        ScoreCase{"print_sheet",
                  [](auto& a) {
                      a.Sheet.SimilarFaces = 4;
                      a.Sheet.IsSheet = true;
                  },
                  "single_face", 100, std::nullopt, 100, 100, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ShotScorer, ValueTexts) {
    FaceAnalysis a = Best();
    // A value that rounds to zero is shown without a sign, so this must not become "-0°".
    a.Metrics->YawDeg = -0.4;
    // Exactly halfway, and expected as +2, so the half is not rounded up to 3.
    a.Metrics->PitchDeg = 2.5;
    a.Metrics->ShadowDeltaL = 0.3;
    a.Metrics->GazeH = 0.05;
    a.Metrics->RollDeg = -3.26;
    // Mouth lift and gap are stored as fractions and shown as percentages, here -3.1 and 1.2.
    a.Metrics->SmileLift = -0.031;
    a.Metrics->MouthGap = 0.0123;
    a.Metrics->EarA = 0.312;
    a.Metrics->BackgroundUnevenness = 7.6;
    ShotScore s = ShotScorer::Score(a);
    EXPECT_EQ(Component(s, "yaw_pitch").Value, "yaw 0°, pitch +2°");
    EXPECT_EQ(Component(s, "face_shadow").Value, "ΔL* 0");
    EXPECT_EQ(Component(s, "gaze").Value, "+0.05");
    EXPECT_EQ(Component(s, "roll").Value, "-3.3°");
    EXPECT_EQ(Component(s, "mouth_neutral").Value, "aralık %1.2, köşe -3.1%");
    EXPECT_EQ(Component(s, "eyes_open").Value, "EAR 0.31/0.30");
    EXPECT_EQ(Component(s, "background_shadow").Value, "ΔL* 8");
    EXPECT_EQ(Component(s, "single_face").Value, "1 yüz");
}

TEST(ShotScorer, TableGaps) {
    ScoreConfig c = ScoreConfig::Default();
    // The weights are copied without the resolution entry into a copy of the table, so the shared
    // default stays as it is for other tests.
    OrderedMap<double> weights;
    for (const auto& [k, v] : *c.Weights)
        if (k != "resolution") weights.Set(k, v);
    c.Weights = weights;
    c.Caps = OrderedMap<double>{{"eyes_closed", 30}};
    FaceAnalysis a = Best();
    Gate(a, GateLevel::Red);
    ShotScore s = ShotScorer::Score(a, &c);
    // Without a weight the red gate costs nothing and, without its cap,
    // nothing holds the total down.
    EXPECT_EQ(Component(s, "resolution").Weight, 0);
    EXPECT_EQ(Component(s, "resolution").Reason, "çözünürlük düşük");
    // The component keeps its reason, but with no weight it is left out of the score's own list.
    EXPECT_TRUE(s.Reasons->empty());
    // The remaining weights add up to 96, yet a frame that is otherwise perfect must still reach
    // 100.
    EXPECT_EQ(s.Total, 100);

    c.Params = OrderedMap<double>{{"sharp_lo", 40}};
    // A missing parameter is an error, unlike a missing weight or cap, which the scoring above
    // tolerates.
    EXPECT_THROW(ShotScorer::Score(Best(), &c), KeyNotFoundError);
}

TEST(ShotScorer, Ramp) {
    // An unmeasured value counts as perfect, in line with the background_nan case, which scores
    // 100.
    EXPECT_EQ(ShotScorer::Ramp(std::nan(""), 2, 15), 1);
    EXPECT_EQ(ShotScorer::Ramp(1, 2, 15), 1);
    EXPECT_EQ(ShotScorer::Ramp(15, 2, 15), 0);
    // Halfway between the limits: (15 - 8.5) / (15 - 2) = 0.5.
    EXPECT_NEAR(ShotScorer::Ramp(8.5, 2, 15), 0.5, 1e-12);
}

}  // namespace
}  // namespace selvano
