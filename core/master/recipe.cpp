/*
 * Builds the plain values a recipe stores and moves whole recipes to and from JSON. The From
 * functions and the map builders turn live results into strings and rounded numbers, so the stored
 * record does not hold the detector's or gate's own types. Writing hands the whole struct to
 * CoreJson. Reading parses first, then checks for a null document, the schema name and the
 * version, in that order, before the caller gets anything.
 */
#include "core/master/recipe.h"

#include "core/base/errors.h"
#include "core/master/round_dec.h"

#ifndef SELVANO_CORE_VERSION
// Fallback for a build that does not define the version macro.
#define SELVANO_CORE_VERSION "0"
#endif

namespace selvano {

namespace {

const char* LevelName(CheckLevel level) {
    switch (level) {
        case CheckLevel::Pass: return "Pass";
        case CheckLevel::Warn: return "Warn";
        case CheckLevel::Fail: return "Fail";
        case CheckLevel::NotChecked: return "NotChecked";
    }
    // Reached only by a value outside the four enumerators.
    return "NotChecked";
}

}  // namespace

SheetInfo SheetInfo::From(const SheetResult& s) {
    SheetInfo info;
    info.IsSheet = s.IsSheet;
    info.SimilarFaces = s.SimilarFaces;
    info.Cells = s.Cells;
    info.How = s.How;
    // The last two entries are sizes, not the right and bottom edges.
    info.Region = std::vector<std::int32_t>{s.Region.Left, s.Region.Top, s.Region.Width(), s.Region.Height()};
    return info;
}

GateInfo GateInfo::From(const ResolutionGate& g) {
    // Filled by position, so this order must follow the field order of GateInfo. A head of 412.5
    // px is stored as 412.
    return {GateLevelName(g.Level), RoundDec(g.HeadPx, 0), RoundDec(g.Megapixels, 2), g.RawRecommended,
            g.Messages};
}

std::string AppInfo::ProgramVersion() { return SELVANO_CORE_VERSION; }

DateTimeOffset Recipe::NowUtc() {
    DateTimeOffset now = DateTimeOffset::Now();
    // Only the offset is replaced; the rest stays as Now returned it.
    now.Offset = std::chrono::minutes{0};
    return now;
}

OrderedMap<double> AnalysisInfo::MetricsMap(const FaceMetrics& m) {
    // Rounding loses detail: a roll of 1.234 is stored as 1.23. ChecksMap judges the unrounded
    // metrics, so a level worked out again from these numbers can differ near a limit.
    return {{"roll_deg", RoundDec(m.RollDeg, 2)},
            {"yaw_deg", RoundDec(m.YawDeg, 2)},
            {"pitch_deg", RoundDec(m.PitchDeg, 2)},
            {"ear_a", RoundDec(m.EarA, 3)},
            {"ear_b", RoundDec(m.EarB, 3)},
            {"mouth_gap", RoundDec(m.MouthGap, 4)},
            {"smile_lift", RoundDec(m.SmileLift, 4)},
            {"gaze_h", RoundDec(m.GazeH, 3)},
            {"gaze_v", RoundDec(m.GazeV, 3)},
            {"eye_sharpness", RoundDec(m.EyeSharpness, 1)},
            {"shadow_dl", RoundDec(m.ShadowDeltaL, 2)},
            {"face_lstar", RoundDec(m.FaceLstar, 2)},
            {"face_clip_high", RoundDec(m.FaceClipHigh, 4)},
            {"face_clip_low", RoundDec(m.FaceClipLow, 4)},
            {"background_unevenness", RoundDec(m.BackgroundUnevenness, 2)},
            {"lens_glare", RoundDec(m.LensGlare, 4)}};
}

OrderedMap<std::string> AnalysisInfo::ChecksMap(const FaceMetrics& m) {
    return {{"eyes_open", LevelName(m.EyesOpen())}, {"mouth_closed", LevelName(m.MouthClosed())},
            {"neutral", LevelName(m.Neutral())},    {"gaze", LevelName(m.Gaze())},
            {"pose", LevelName(m.Pose())},          {"sharpness", LevelName(m.Sharp())},
            {"shadow", LevelName(m.Shadow())}};
}

std::string Recipe::ToJson() const { return CoreJson::Write(*this); }

Recipe Recipe::FromJson(std::string_view text) {
    std::optional<Recipe> r = CoreJson::Read<Recipe>(text);
    if (!r) throw InvalidDataError("tarif boş");
    // An empty optional is unequal to the text, so a null schema is refused here too; value_or
    // keeps the message from reading it.
    if (r->Schema != "selvano.tarif") {
        throw InvalidDataError("tarif değil: " + r->Schema.value_or(""));
    }
    // Only newer versions are refused: with 1 supported, 2 throws and 1 passes.
    if (r->SchemaVersion > SupportedVersion) {
        throw NotSupportedError("tarif şeması " + std::to_string(r->SchemaVersion) +
                                " bu sürümden yeni (" + std::to_string(SupportedVersion) + ")");
    }
    // Without the move, returning *r would copy the whole recipe.
    return std::move(*r);
}

}  // namespace selvano
