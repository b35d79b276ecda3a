/*
 * Defines the record of how one master image was made, as nested value structs, together with the
 * tables that map them to JSON. Recipe is the root and holds the parts for source, analysis,
 * matte, retouch, master and outputs. Each struct defined here has a JsonMembers overload further
 * down that pairs its JSON keys with member pointers, so a new field needs an entry there as well
 * or it stays out of the table. Equality is defaulted throughout and compares member by member. An
 * optional field can tell "not recorded" from a recorded zero or empty value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/analyze/face_metrics.h"
#include "core/analyze/sheet_result.h"
#include "core/analyze/shot_score.h"
#include "core/develop/develop_params.h"
#include "core/edit/edit_params.h"
#include "core/import/resolution_gate.h"
#include "core/json/core_json.h"
#include "core/master/geometry_info.h"
#include "core/matte/matte_options.h"
#include "core/retouch/retouch_params.h"

namespace selvano {

// Describes the running program by default: name, version and system fill themselves in, while
// Threads stays 0 until someone sets it.
struct AppInfo {
    std::string Name = "Selvano";
    // major.minor.build of this program.
    std::string CoreVersion = ProgramVersion();
    // Fixed text, not detected at run time.
    std::string Os = "linux-x64";
    // Par::Threads when the run finished.
    std::int32_t Threads = 0;

    // Defined in recipe.cpp, the one place that reads the version macro, so files including this
    // header do not depend on how the macro is set.
    static std::string ProgramVersion();
    bool operator==(const AppInfo&) const = default;
};

// The numeric fields start at 0, which cannot be told from a value that was never filled in; Taken
// and CameraWb can, being optional.
struct CameraInfo {
    std::string Make;
    std::string Model;
    float Iso = 0;
    // In seconds, as the JSON key shutter_s says: 1/250 is stored as 0.004.
    float Shutter = 0;
    float Aperture = 0;
    float FocalMm = 0;
    std::optional<DateTimeOffset> Taken;
    // The type does not fix the length, so check the size before indexing.
    std::optional<std::vector<float>> CameraWb;
    // Floats are compared exactly, with no tolerance, and a NaN in one of them makes a value
    // unequal even to its own copy.
    bool operator==(const CameraInfo&) const = default;
};

struct RawRenderRecipe {
    // One EV is a factor of two in light: 1 doubles it and -1 halves it.
    double ExposureEv = 0;
    std::string ToneCurve;
    bool GainTableMap = false;
    bool operator==(const RawRenderRecipe&) const = default;
};

struct SourceInfo {
    std::string FileName;
    std::string Sha256;
    // 64 bits, since 32 signed bits would stop at 2,147,483,647 bytes, just under 2 GiB.
    std::int64_t Size = 0;
    // "jpeg", "png", "heic", "raw" or "other".
    std::string Format;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t OriginalWidth = 0;
    std::int32_t OriginalHeight = 0;
    bool RawHalfSize = false;
    // The EXIF orientation tag, where 1 means the pixels are already stored upright; hence the
    // default.
    std::int32_t ExifOrientation = 1;
    std::int32_t AutoRotationDeg = 0;
    std::string OrientationDecision;
    // Raw sources only.
    std::optional<CameraInfo> Camera;
    std::string Decoder;
    // Left empty it says no raw rendering was recorded, which a default RawRenderRecipe with 0 EV
    // would not.
    std::optional<RawRenderRecipe> RawRender;
    bool operator==(const SourceInfo&) const = default;
};

// The stored form of a SheetResult. From fills every field, so Region is set even when IsSheet is
// false; it is empty only in a SheetInfo built another way.
struct SheetInfo {
    bool IsSheet = false;
    std::int32_t SimilarFaces = 0;
    std::int32_t Cells = 0;
    std::string How;
    // x, y, width, height in source pixels.
    std::optional<std::vector<std::int32_t>> Region;

    // The detector's result, its region as x, y, width, height.
    static SheetInfo From(const SheetResult& sheet);
    bool operator==(const SheetInfo&) const = default;
};

// GateInfo::From fills this by position. A field added or moved in the middle shifts the values
// after it, and between the two doubles the compiler would not notice.
struct GateInfo {
    // "red", "yellow" or "green".
    std::string Level;
    double HeadPx = 0;
    double Megapixels = 0;
    bool RawRecommended = false;
    std::vector<std::string> Messages;

    // The gate's verdict: head height to a whole number, megapixels to 2
    // decimals (halves to even).
    static GateInfo From(const ResolutionGate& gate);
    bool operator==(const GateInfo&) const = default;
};

// Sheet, Gate, Metrics, Checks and ShotScore are optional, so a step without a result leaves no
// trace. An empty Sheet gives no answer, while a SheetInfo with IsSheet false answers no.
struct AnalysisInfo {
    // x, y, width, height in source pixels.
    std::optional<std::vector<double>> FaceBox;
    double FaceScore = 0;
    std::int32_t FaceCount = 0;
    std::optional<SheetInfo> Sheet;
    std::optional<GateInfo> Gate;
    std::optional<OrderedMap<double>> Metrics;
    std::optional<OrderedMap<std::string>> Checks;
    double LandmarkPresence = 0;
    // The type needs its namespace because the member has the same name and would otherwise hide
    // it inside this struct.
    std::optional<selvano::ShotScore> ShotScore;
    std::vector<std::string> Notes;

    // The 16 metrics under their keys, each rounded to its decimals.
    static OrderedMap<double> MetricsMap(const FaceMetrics& m);
    // The 7 check levels as "Pass", "Warn" or "Fail".
    static OrderedMap<std::string> ChecksMap(const FaceMetrics& m);
    bool operator==(const AnalysisInfo&) const = default;
};

// The hash tells apart two model files that carry the same id and version.
struct ModelRef {
    std::string Id;
    std::string Version;
    std::string Sha256;
    bool operator==(const ModelRef&) const = default;
};

struct MatteInfo {
    std::string Mode;
    // Order counts in the comparison: the same models listed in another order make two records
    // unequal.
    std::vector<ModelRef> Models;
    std::vector<std::int32_t> RefineSize;
    std::int32_t VitTiles = 0;
    // 64 bits because a sum over tiles grows fast: 2,048 tiles of 1024 x 1024 make 2,147,483,648
    // pixels, one more than a signed 32-bit integer holds.
    std::int64_t VitPixels = 0;
    double HairFrizz = 0;
    bool HairPlusAuto = false;
    std::optional<MatteOptions> Options;
    bool operator==(const MatteInfo&) const = default;
};

// The defaults agree with each other: no retouching, biometric safe, no synthetic edits. Nothing
// here derives the two flags from Params, so code that changes Params must set them as well.
struct RetouchInfo {
    RetouchParams Params = RetouchParams::None();
    bool BiometricSafe = true;
    bool SyntheticEdits = false;
    std::vector<std::string> Reasons;
    bool operator==(const RetouchInfo&) const = default;
};

struct MasterInfo {
    std::string File;
    // Names what MasterImage::SavePng writes: 8-bit RGBA, sRGB, straight alpha. A change to that
    // encoding needs a new text here.
    std::string Format = "png-rgba8-srgb-straight";
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // Hex text, as SavePng returns for the bytes it wrote.
    std::string Sha256;
    bool operator==(const MasterInfo&) const = default;
};

struct OutputInfo {
    std::string Spec;
    std::string File;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Dpi = 0;
    std::string Background;
    // A length on paper, so it does not change with the resolution: 34 mm is about 402 pixels at
    // 300 dpi and 803 at 600.
    double HeadMm = 0;
    double EffectiveDpi = 0;
    // "pass", "warn" or "fail".
    std::string Compliance;
    std::optional<std::string> Report;
    bool operator==(const OutputInfo&) const = default;
};

// How one master image was made. No lock: one writer at a time.
struct Recipe {
    // The highest version FromJson accepts. SchemaVersion below has its own default, so raise the
    // two together; a default above this one would write recipes that this same program refuses to
    // read.
    static constexpr std::int32_t SupportedVersion = 1;

    // Optional so that a null in the document can be held; FromJson then refuses it as another
    // kind of file.
    std::optional<std::string> Schema = "selvano.tarif";
    std::int32_t SchemaVersion = 1;
    // Runs for each newly built Recipe, so two default recipes made at different moments are
    // unequal. Copy one, or set this field, before comparing.
    DateTimeOffset CreatedUtc = NowUtc();
    AppInfo App;
    SourceInfo Source;
    AnalysisInfo Analysis;
    GeometryInfo Geometry;
    // Starts out filled with default parameters, unlike Edits, which starts empty. Both can be
    // empty, so test them before use.
    std::optional<DevelopParams> Develop = DevelopParams{};
    MatteInfo Matte;
    RetouchInfo Retouch;
    MasterInfo Master;
    std::optional<EditParams> Edits;
    std::vector<OutputInfo> Outputs;
    // Step label to milliseconds, in first-run order.
    OrderedMap<double> TimingsMs;

    // The struct is written as it stands, without checking Schema or SchemaVersion; only FromJson
    // checks them.
    std::string ToJson() const;
    // Throws InvalidDataError "tarif boş" for a null document, "tarif
    // değil: <schema>" for another kind, NotSupportedError for a newer
    // version, JsonFormatError for broken JSON.
    static Recipe FromJson(std::string_view text);

    static DateTimeOffset NowUtc();
    // Covers the creation time and the step timings too, so two runs over the same photo will
    // hardly ever compare equal.
    bool operator==(const Recipe&) const = default;
};

// The pointer has no name and is never read: its type alone picks the overload, so a null pointer
// will do. The return type is deduced from the list, so the body has to be visible wherever it is
// used, which keeps these tables in the header.
constexpr auto JsonMembers(const AppInfo*) {
    return std::tuple{JsonMember("name", &AppInfo::Name),
                      JsonMember("core_version", &AppInfo::CoreVersion),
                      JsonMember("os", &AppInfo::Os), JsonMember("threads", &AppInfo::Threads)};
}

constexpr auto JsonMembers(const CameraInfo*) {
    using C = CameraInfo;
    // The keys are the file format. A C++ member can be renamed freely, but a changed key no
    // longer matches recipes already saved.
    return std::tuple{JsonMember("make", &C::Make),         JsonMember("model", &C::Model),
                      JsonMember("iso", &C::Iso),           JsonMember("shutter_s", &C::Shutter),
                      JsonMember("aperture", &C::Aperture), JsonMember("focal_mm", &C::FocalMm),
                      JsonMember("taken", &C::Taken),       JsonMember("camera_wb", &C::CameraWb)};
}

constexpr auto JsonMembers(const RawRenderRecipe*) {
    return std::tuple{JsonMember("exposure_ev", &RawRenderRecipe::ExposureEv),
                      JsonMember("tone_curve", &RawRenderRecipe::ToneCurve),
                      JsonMember("gain_table_map", &RawRenderRecipe::GainTableMap)};
}

constexpr auto JsonMembers(const SourceInfo*) {
    using S = SourceInfo;
    return std::tuple{JsonMember("file_name", &S::FileName),
                      JsonMember("sha256", &S::Sha256),
                      JsonMember("size", &S::Size),
                      JsonMember("format", &S::Format),
                      JsonMember("width", &S::Width),
                      JsonMember("height", &S::Height),
                      JsonMember("original_width", &S::OriginalWidth),
                      JsonMember("original_height", &S::OriginalHeight),
                      JsonMember("raw_half_size", &S::RawHalfSize),
                      JsonMember("exif_orientation", &S::ExifOrientation),
                      JsonMember("auto_rotation_deg", &S::AutoRotationDeg),
                      JsonMember("orientation_decision", &S::OrientationDecision),
                      JsonMember("camera", &S::Camera),
                      JsonMember("decoder", &S::Decoder),
                      JsonMember("raw_render", &S::RawRender)};
}

constexpr auto JsonMembers(const SheetInfo*) {
    using S = SheetInfo;
    // Matched by name and member pointer, so this order need not follow the struct, unlike the
    // positional fill in GateInfo::From.
    return std::tuple{JsonMember("is_sheet", &S::IsSheet), JsonMember("similar_faces", &S::SimilarFaces),
                      JsonMember("cells", &S::Cells), JsonMember("how", &S::How),
                      JsonMember("region", &S::Region)};
}

constexpr auto JsonMembers(const GateInfo*) {
    using G = GateInfo;
    return std::tuple{JsonMember("level", &G::Level), JsonMember("head_px", &G::HeadPx),
                      JsonMember("megapixels", &G::Megapixels),
                      JsonMember("raw_recommended", &G::RawRecommended),
                      JsonMember("messages", &G::Messages)};
}

constexpr auto JsonMembers(const AnalysisInfo*) {
    using A = AnalysisInfo;
    // The key is "face" although the member is FaceBox; the two names are tied together only by
    // this entry.
    return std::tuple{JsonMember("face", &A::FaceBox),
                      JsonMember("face_score", &A::FaceScore),
                      JsonMember("face_count", &A::FaceCount),
                      JsonMember("sheet", &A::Sheet),
                      JsonMember("gate", &A::Gate),
                      JsonMember("metrics", &A::Metrics),
                      JsonMember("checks", &A::Checks),
                      JsonMember("landmark_presence", &A::LandmarkPresence),
                      JsonMember("shot_score", &A::ShotScore),
                      JsonMember("notes", &A::Notes)};
}

constexpr auto JsonMembers(const ModelRef*) {
    return std::tuple{JsonMember("id", &ModelRef::Id), JsonMember("version", &ModelRef::Version),
                      JsonMember("sha256", &ModelRef::Sha256)};
}

constexpr auto JsonMembers(const MatteInfo*) {
    using M = MatteInfo;
    return std::tuple{JsonMember("mode", &M::Mode),
                      JsonMember("models", &M::Models),
                      JsonMember("refine_size", &M::RefineSize),
                      JsonMember("vit_tiles", &M::VitTiles),
                      JsonMember("vit_pixels", &M::VitPixels),
                      JsonMember("hair_frizz", &M::HairFrizz),
                      JsonMember("hair_plus_auto", &M::HairPlusAuto),
                      JsonMember("options", &M::Options)};
}

constexpr auto JsonMembers(const RetouchInfo*) {
    using R = RetouchInfo;
    return std::tuple{JsonMember("params", &R::Params), JsonMember("biometric_safe", &R::BiometricSafe),
                      JsonMember("synthetic_edits", &R::SyntheticEdits),
                      JsonMember("reasons", &R::Reasons)};
}

constexpr auto JsonMembers(const MasterInfo*) {
    using M = MasterInfo;
    return std::tuple{JsonMember("file", &M::File), JsonMember("format", &M::Format),
                      JsonMember("width", &M::Width), JsonMember("height", &M::Height),
                      JsonMember("sha256", &M::Sha256)};
}

constexpr auto JsonMembers(const OutputInfo*) {
    using O = OutputInfo;
    return std::tuple{JsonMember("spec", &O::Spec),
                      JsonMember("file", &O::File),
                      JsonMember("width", &O::Width),
                      JsonMember("height", &O::Height),
                      JsonMember("dpi", &O::Dpi),
                      JsonMember("background", &O::Background),
                      JsonMember("head_mm", &O::HeadMm),
                      JsonMember("effective_dpi", &O::EffectiveDpi),
                      JsonMember("compliance", &O::Compliance),
                      JsonMember("report", &O::Report)};
}

constexpr auto JsonMembers(const Recipe*) {
    using R = Recipe;
    // SupportedVersion has no entry: it is a static constant of the program, not part of a recipe,
    // and the version a file carries is schema_version.
    return std::tuple{JsonMember("schema", &R::Schema),
                      JsonMember("schema_version", &R::SchemaVersion),
                      JsonMember("created_utc", &R::CreatedUtc),
                      JsonMember("app", &R::App),
                      JsonMember("source", &R::Source),
                      JsonMember("analysis", &R::Analysis),
                      JsonMember("geometry", &R::Geometry),
                      JsonMember("develop", &R::Develop),
                      JsonMember("matte", &R::Matte),
                      JsonMember("retouch", &R::Retouch),
                      JsonMember("master", &R::Master),
                      JsonMember("edits", &R::Edits),
                      JsonMember("outputs", &R::Outputs),
                      JsonMember("timings_ms", &R::TimingsMs)};
}

}  // namespace selvano
