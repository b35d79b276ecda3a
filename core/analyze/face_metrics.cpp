/*
 * Maps face measurements to Pass, Warn or Fail through fixed thresholds. Tests run from the
 * stricter limit down, and comparisons are written so that NaN is false and falls through to Pass;
 * inverting one would break that.
 */
#include "core/analyze/face_metrics.h"

#include <algorithm>
#include <cmath>

namespace selvano {

CheckLevel FaceMetrics::EyesOpen() const {
    // std::min with a NaN depends on argument order, so one unmeasured eye makes the result NaN
    // explicitly and the rule passes.
    double m = std::isnan(EarA) || std::isnan(EarB) ? std::numeric_limits<double>::quiet_NaN()
                                                    : std::min(EarA, EarB);
    if (m < 0.20) return CheckLevel::Fail;
    if (m < 0.24) return CheckLevel::Warn;
    return CheckLevel::Pass;
}

CheckLevel FaceMetrics::MouthClosed() const {
    if (MouthGap > 0.03) return CheckLevel::Fail;
    if (MouthGap > 0.015) return CheckLevel::Warn;
    return CheckLevel::Pass;
}

CheckLevel FaceMetrics::Neutral() const {
    return SmileLift < -0.045 ? CheckLevel::Warn : CheckLevel::Pass;
}

CheckLevel FaceMetrics::Gaze() const {
    return std::abs(GazeH) > 0.12 ? CheckLevel::Warn : CheckLevel::Pass;
}

CheckLevel FaceMetrics::Pose() const {
    double yaw = std::abs(YawDeg);
    double pitch = std::abs(PitchDeg);
    // The worse axis decides: yaw 6 with pitch 11 fails, though yaw alone would warn.
    if (yaw > 8 || pitch > 10) return CheckLevel::Fail;
    if (yaw > 5 || pitch > 6) return CheckLevel::Warn;
    return CheckLevel::Pass;
}

CheckLevel FaceMetrics::Sharp() const {
    if (EyeSharpness < 40) return CheckLevel::Fail;
    if (EyeSharpness < 80) return CheckLevel::Warn;
    return CheckLevel::Pass;
}

CheckLevel FaceMetrics::Roll() const {
    return std::abs(RollDeg) > 12 ? CheckLevel::Warn : CheckLevel::Pass;
}

CheckLevel FaceMetrics::BackgroundShadow() const {
    return BackgroundUnevenness > 12 ? CheckLevel::Warn : CheckLevel::Pass;
}

CheckLevel FaceMetrics::Shadow() const {
    return std::abs(ShadowDeltaL) > 12 ? CheckLevel::Warn : CheckLevel::Pass;
}

// Zero and NaN both take the second wording.
std::string FaceMetrics::PitchWord() const { return PitchDeg > 0 ? "baş aşağı" : "baş yukarı"; }

CheckLevel FaceMetrics::ExposureLevel(double l) const {
    // Returns early because the clipping tests below could otherwise fail a face whose lightness
    // is unknown.
    if (std::isnan(l)) return CheckLevel::Pass;
    if (l < 40 || FaceClipHigh > 0.15) return CheckLevel::Fail;
    if (l < 50 || l > 80 || FaceClipHigh > 0.05) return CheckLevel::Warn;
    return CheckLevel::Pass;
}

}  // namespace selvano
