#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/compose/compose_options.h"
#include "core/develop/develop_params.h"
#include "core/import/import_result.h"
#include "core/matte/matte_options.h"
#include "core/retouch/retouch_params.h"

namespace selvano {

// The choices of one processing run.
struct ProcessOptions {
    // Specification or preset ids, in order; they key the results and name
    // the files.
    std::vector<std::string> Specs;
    // Parent of the run's work folder.
    std::string OutDir;
    // Absent: the default matting choices.
    std::optional<MatteOptions> Matte;
    // Absent: the default retouch strengths.
    std::optional<RetouchParams> Retouch;
    // Absent: the composer's defaults, JPEG quality 95.
    std::optional<ComposeOptions> Compose;
    std::optional<DevelopOptions> Develop;
    // Only read when the run imports the file itself.
    std::optional<ImportOptions> Import;
    double MasterMaxHeadPx = 900;
    double MasterTopHeads = 0.3;
    double MasterBottomHeads = 1.6;
    double MasterWidthHeads = 2.4;
    bool WriteMaster = true;
    bool WriteOutputs = true;
    // Name a photo normally even when official printing is not allowed.
    bool AllowRedGate = false;
    bool AutoOrient = true;
    bool KeepEditBase = true;
    // Asked between the stages and inside the matting: a stop ends the run
    // with OperationCanceledError, its buffers given back.
    std::stop_token Stop;
};

}  // namespace selvano
