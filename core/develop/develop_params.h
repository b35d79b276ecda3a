#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// One development decision: channel gains, exposure and tone, with how
// they were chosen.
struct DevelopParams {
    float GainR = 1;
    float GainG = 1;
    float GainB = 1;
    double ExposureEv = 0;
    double Contrast = 0;
    double HighlightShoulder = 0.8;
    std::optional<std::string> WbMode = "none";
    // "none" or "face-lstar".
    std::optional<std::string> ExposureMode = "none";
    std::optional<double> FaceLstarBefore;
    std::optional<double> FaceLstarAfter;
    // sRGB-encoded median backdrop colour.
    std::optional<std::vector<double>> BackgroundRgb;

    bool operator==(const DevelopParams&) const = default;
};

// The exposure rule's settings.
struct DevelopOptions {
    bool AutoWb = true;
    bool AutoExposure = true;
    double Contrast = 0;
    double FaceLstarMin = 60;
    double FaceLstarMax = 76;
    double FaceLstarLift = 66;
    double MaxEv = 1.5;
    double MaxWbCorrection = 0.35;
    double MaxGreyWorldCorrection = 0.12;
};

struct Developer {
    // The face L* the exposure rule would give a face measured at lstar
    // (no highlight limit, no rounding). NaN stays NaN.
    static double PredictFaceLstar(double lstar, const DevelopOptions& options = {});
};

constexpr auto JsonMembers(const DevelopParams*) {
    using D = DevelopParams;
    return std::tuple{JsonMember("gain_r", &D::GainR),
                      JsonMember("gain_g", &D::GainG),
                      JsonMember("gain_b", &D::GainB),
                      JsonMember("exposure_ev", &D::ExposureEv),
                      JsonMember("contrast", &D::Contrast),
                      JsonMember("highlight_shoulder", &D::HighlightShoulder),
                      JsonMember("wb_mode", &D::WbMode),
                      JsonMember("exposure_mode", &D::ExposureMode),
                      JsonMember("face_lstar_before", &D::FaceLstarBefore),
                      JsonMember("face_lstar_after", &D::FaceLstarAfter),
                      JsonMember("background_rgb", &D::BackgroundRgb)};
}

}  // namespace selvano
