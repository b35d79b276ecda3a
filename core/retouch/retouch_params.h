#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"
#include "core/json/shared_list.h"

namespace selvano {

// One blemish to heal: centre and radius in master pixels.
struct SpotHeal {
    float X = 0;
    float Y = 0;
    float Radius = 0;

    bool operator==(const SpotHeal&) const = default;
};

// Every retouching strength applied to a master; 0 or less switches an
// effect off. The biometric limits live here and nowhere else.
struct RetouchParams {
    static constexpr double SkinSmoothLimit = 0.3;
    static constexpr double SharpenLimit = 2.5;
    static constexpr double SkinEvenLimit = 0.5;

    double EyeSharpen = 1.6;
    double LipSharpen = 1.0;
    double SkinSmooth = 0.25;
    // Healed in list order; null means no list.
    SharedList<SpotHeal> Spots;
    double BrowSharpen = 1.0;
    double Contrast = 0.12;
    double Clarity = 0.35;
    double SkinEven = 0.35;

    // All strengths 0, no spot list.
    static RetouchParams None();
    // Eye, lip and brow sharpening times factor; the rest (spot list
    // object included) unchanged.
    RetouchParams WithSharpness(double factor) const;
    // Each limited field capped at its limit; values at or under it pass
    // through exactly.
    RetouchParams ClampForBiometric() const;
    // True when no limit is exceeded; reasons is replaced by the Turkish
    // reasons in fixed order.
    bool IsBiometricSafe(std::vector<std::string>& reasons) const;

    // Numbers by value (NaN equals NaN), the spot list by identity.
    bool operator==(const RetouchParams& o) const;
};

constexpr auto JsonMembers(const SpotHeal*) {
    return std::tuple{JsonMember("x", &SpotHeal::X), JsonMember("y", &SpotHeal::Y),
                      JsonMember("radius", &SpotHeal::Radius)};
}

constexpr auto JsonMembers(const RetouchParams*) {
    using P = RetouchParams;
    return std::tuple{JsonMember("eye_sharpen", &P::EyeSharpen),
                      JsonMember("lip_sharpen", &P::LipSharpen),
                      JsonMember("skin_smooth", &P::SkinSmooth),
                      JsonMember("spots", &P::Spots),
                      JsonMember("brow_sharpen", &P::BrowSharpen),
                      JsonMember("contrast", &P::Contrast),
                      JsonMember("clarity", &P::Clarity),
                      JsonMember("skin_even", &P::SkinEven)};
}

}  // namespace selvano
