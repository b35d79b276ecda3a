#pragma once

#include <string>
#include <string_view>

#include "core/analyze/check_level.h"
#include "core/analyze/face_analysis.h"
#include "core/compose/compliance_report.h"
#include "core/compose/compose_options.h"
#include "core/master/recipe.h"
#include "core/specs/photo_spec.h"

namespace selvano {

// Checks one composed photo against its specification. A pure function of
// its inputs; any number of calls may run at once.
struct Compliance {
    // shownId is stored unchanged as the report's Spec.
    static ComplianceReport Evaluate(const PhotoSpec& spec, std::string_view shownId,
                                     const FaceAnalysis& analysis, const Recipe& recipe,
                                     const ComposeResult& composed);
    // "pass", "warn", "fail"; "manual" for NotChecked and anything else.
    static std::string Lvl(CheckLevel level);
    // A number in one of the detail patterns "0", "0.0", "0.00", "0.#",
    // "+0.0;-0.0", "+0.00;-0.00": 15 significant digits first, then halves
    // away from zero; a sign pattern writes a value that rounds to zero as
    // "+0.0". NaN gives "NaN".
    static std::string Format(double v, std::string_view pattern);
};

}  // namespace selvano
