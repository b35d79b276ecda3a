#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/analyze/face_analysis.h"
#include "core/compose/compliance_report.h"
#include "core/compose/compose_options.h"
#include "core/edit/edit_base.h"
#include "core/json/core_json.h"
#include "core/json/ordered_map.h"
#include "core/master/master_image.h"
#include "core/master/recipe.h"

namespace selvano {

// What one processing run did, for the caller and the job log. Filled as
// the run goes; null members are left out of the JSON form.
class ProcessSummary {
public:
    // Source file name with its extension.
    std::string Input;
    // "ok", "no-face" or "error".
    std::string Status;
    std::optional<std::string> Error;
    // "jpeg", "png", "heic", "raw" or "other".
    std::string Format;
    std::vector<std::int32_t> SourcePx;
    // "red", "yellow" or "green"; none without a gate.
    std::optional<std::string> Gate;
    double HeadPx = 0;
    std::vector<std::int32_t> MasterPx;
    // Verdict per requested id, ",print-blocked" appended when official
    // printing is not allowed.
    OrderedMap<std::string> Compliance;
    // Full paths in writing order: master, photos, recipe.
    std::vector<std::string> Outputs;
    double ShotScore = 0;
    std::string ShotReasons;
    OrderedMap<double> TimingsMs;
    double TotalMs = 0;

    bool operator==(const ProcessSummary&) const = default;
};

constexpr auto JsonMembers(const ProcessSummary*) {
    using S = ProcessSummary;
    return std::tuple{JsonMember("input", &S::Input),
                      JsonMember("status", &S::Status),
                      JsonMember("error", &S::Error),
                      JsonMember("format", &S::Format),
                      JsonMember("source_px", &S::SourcePx),
                      JsonMember("gate", &S::Gate),
                      JsonMember("head_px", &S::HeadPx),
                      JsonMember("master_px", &S::MasterPx),
                      JsonMember("compliance", &S::Compliance),
                      JsonMember("outputs", &S::Outputs),
                      JsonMember("shot_score", &S::ShotScore),
                      JsonMember("shot_reasons", &S::ShotReasons),
                      JsonMember("timings_ms", &S::TimingsMs),
                      JsonMember("total_ms", &S::TotalMs)};
}

// The outcome of one processing run: the summary and whatever the run
// reached before it ended.
struct ProcessResult {
    ProcessSummary Summary;
    std::optional<selvano::Recipe> Recipe;
    std::optional<FaceAnalysis> Analysis;
    std::optional<MasterImage> Master;
    // By requested id; a repeated id keeps its last composition.
    std::map<std::string, ComposeResult> Composed;
    std::map<std::string, ComplianceReport> Reports;
    // Shared and never changed, so renders of edits may read it at once.
    std::shared_ptr<const selvano::EditBase> EditBase;
};

}  // namespace selvano
