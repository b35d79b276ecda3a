#pragma once

#include <optional>
#include <tuple>

#include "core/json/core_json.h"
#include "core/json/shared_list.h"
#include "core/retouch/retouch_params.h"

namespace selvano {

// The light sliders of the review screen. Values outside their ranges stay
// here unclamped; rendering clamps them.
struct LightEdit {
    double Temperature = 0;
    double Tint = 0;
    double ExposureEv = 0;
    double Contrast = 0;
    // The studio look of the retouching stays on.
    bool Look = true;
    // Factor on the eye, lip and brow sharpening.
    double Sharpen = 1;

    // The four tone values are all exactly 0 (Look and Sharpen not counted).
    bool IsNeutralTone() const;
    bool operator==(const LightEdit& o) const;
};

// One brush stroke on the alpha; Points are x, y pairs in master pixels.
struct MaskStroke {
    bool Add = false;
    float Radius = 0;
    float Feather = 0;
    SharedList<float> Points;

    bool operator==(const MaskStroke& o) const;
};

// Manual crown and chin rows in master pixels.
struct GuideEdit {
    std::optional<double> CrownY;
    std::optional<double> ChinY;

    bool operator==(const GuideEdit& o) const;
};

// The operator's edits of one master. Immutable value: a change is an
// altered copy. Lists compare by identity, numbers by value.
struct EditParams {
    std::optional<LightEdit> Light;
    SharedList<MaskStroke> Mask;
    // Replaces the run's skin smoothing; absent keeps it.
    std::optional<double> SkinSmooth;
    SharedList<SpotHeal> Spots;
    std::optional<GuideEdit> Guides;

    static EditParams None() { return {}; }
    // Light, else the neutral LightEdit.
    LightEdit L() const { return Light.value_or(LightEdit{}); }
    bool IsEmpty() const;
    bool operator==(const EditParams& o) const;
};

constexpr auto JsonMembers(const LightEdit*) {
    return std::tuple{JsonMember("temperature", &LightEdit::Temperature),
                      JsonMember("tint", &LightEdit::Tint),
                      JsonMember("exposure_ev", &LightEdit::ExposureEv),
                      JsonMember("contrast", &LightEdit::Contrast),
                      JsonMember("look", &LightEdit::Look),
                      JsonMember("sharpen", &LightEdit::Sharpen)};
}

constexpr auto JsonMembers(const MaskStroke*) {
    return std::tuple{JsonMember("add", &MaskStroke::Add), JsonMember("radius", &MaskStroke::Radius),
                      JsonMember("feather", &MaskStroke::Feather),
                      JsonMember("points", &MaskStroke::Points)};
}

constexpr auto JsonMembers(const GuideEdit*) {
    return std::tuple{JsonMember("crown_y", &GuideEdit::CrownY),
                      JsonMember("chin_y", &GuideEdit::ChinY)};
}

constexpr auto JsonMembers(const EditParams*) {
    return std::tuple{JsonMember("light", &EditParams::Light), JsonMember("mask", &EditParams::Mask),
                      JsonMember("skin_smooth", &EditParams::SkinSmooth),
                      JsonMember("spots", &EditParams::Spots),
                      JsonMember("guides", &EditParams::Guides)};
}

}  // namespace selvano
