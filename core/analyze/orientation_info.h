#pragma once

#include <string>

namespace selvano {

// How the analyzer turned a frame upright.
struct OrientationInfo {
    // As the caller passed it; already applied by the decoder.
    int ExifOrientation = 1;
    // Extra clockwise turn: 0, 90, 180 or 270.
    int AppliedRotationDeg = 0;
    // "exif-confirmed", "exif-kept-low-confidence", "face-overrides-exif" or
    // "no-upright-face".
    std::string Decision;
    double Score = 0;
    double ExtraMs = 0;

    bool operator==(const OrientationInfo&) const = default;
};

}  // namespace selvano
