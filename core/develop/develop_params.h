#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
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

struct Landmarks;

// Automatic development of a head-normalised master: white balance and
// exposure from the face skin and the backdrop, then a tone curve.
// Stateless; every operation may run on any thread.
struct Developer {
    // Decides the development of image from the 478-point mesh in its pixels.
    // valid (the warp's validity map, or null) excludes pixels below 1.
    // Throws ArgumentError for a negative limit in options.
    static DevelopParams Estimate(const Rgb& image, const Landmarks& landmarks, const FloatMap* valid,
                                  const DevelopOptions& options = {});
    // Develops image in place, rows in parallel.
    static void Apply(Rgb& image, const DevelopParams& params);
    // Contrast S-curve blend, then a highlight shoulder above knee that maps
    // white to 1; clamped to 0..1.
    static float Tone(float v, float knee, float contrast, float white);
    // The face L* the exposure rule would give a face measured at lstar
    // (no highlight limit, no rounding). NaN stays NaN.
    static double PredictFaceLstar(double lstar, const DevelopOptions& options = {});
    // Sorts values and returns the element at count / 2. Throws
    // ArgumentError for an empty list.
    static double Median(std::vector<float>& values);
    static double Luma(const std::array<double, 3>& rgb);
    // (max - min) / max; 0 when max is not above 0.
    static double Chroma(const std::array<double, 3>& rgb);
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
