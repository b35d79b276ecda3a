#pragma once

#include <string>
#include <vector>

#include "core/import/source_format.h"

namespace selvano {

enum class GateLevel { Red = 0, Yellow = 1, Green = 2 };

// "red", "yellow" or "green".
const char* GateLevelName(GateLevel level);

// The resolution verdict of one frame from the head height in full-resolution
// source pixels, with Turkish advice for the operator.
struct ResolutionGate {
    GateLevel Level = GateLevel::Red;
    double HeadPx = 0;
    double Megapixels = 0;
    bool MattingUnreliable = false;
    bool RawRecommended = false;
    std::vector<std::string> Messages;

    // faceHeightPx on the analysed image, scale from it to full resolution,
    // megapixels at full resolution.
    static ResolutionGate Evaluate(SourceFormat format, double faceHeightPx, double megapixels, double scale);
    static GateLevel Classify(double headPx);

    bool operator==(const ResolutionGate&) const = default;
};

}  // namespace selvano
