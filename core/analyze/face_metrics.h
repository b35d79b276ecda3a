#pragma once

#include <limits>
#include <string>

#include "core/analyze/check_level.h"

namespace selvano {

// Biometric measurements of one face and the rules that turn each into a
// check level. Every consumer judges a face through these members, so the
// thresholds live in one place. A NaN measurement passes its rule.
struct FaceMetrics {
    double RollDeg = 0;
    double YawDeg = 0;
    double PitchDeg = 0;
    double EarA = 0;
    double EarB = 0;
    double MouthGap = 0;
    double SmileLift = 0;
    double GazeH = 0;
    double GazeV = 0;
    double EyeSharpness = 0;
    double ShadowDeltaL = 0;
    double FaceLstar = std::numeric_limits<double>::quiet_NaN();
    double FaceClipHigh = 0;
    double FaceClipLow = 0;
    double BackgroundUnevenness = std::numeric_limits<double>::quiet_NaN();
    double LensGlare = 0;

    FaceMetrics() = default;
    FaceMetrics(double rollDeg, double yawDeg, double pitchDeg, double earA, double earB,
                double mouthGap, double smileLift, double gazeH, double gazeV,
                double eyeSharpness, double shadowDeltaL)
        : RollDeg(rollDeg), YawDeg(yawDeg), PitchDeg(pitchDeg), EarA(earA), EarB(earB),
          MouthGap(mouthGap), SmileLift(smileLift), GazeH(gazeH), GazeV(gazeV),
          EyeSharpness(eyeSharpness), ShadowDeltaL(shadowDeltaL) {}

    CheckLevel EyesOpen() const;
    CheckLevel MouthClosed() const;
    CheckLevel Neutral() const;
    CheckLevel Gaze() const;
    CheckLevel Pose() const;
    CheckLevel Sharp() const;
    CheckLevel Roll() const;
    CheckLevel BackgroundShadow() const;
    CheckLevel Shadow() const;
    // "baş aşağı" for a positive pitch, else "baş yukarı".
    std::string PitchWord() const;
    // Judges the face lightness the caller expects (after development, say).
    CheckLevel ExposureLevel(double lightness) const;

    // Plain member equality: a NaN member makes two records unequal.
    bool operator==(const FaceMetrics&) const = default;
};

}  // namespace selvano
