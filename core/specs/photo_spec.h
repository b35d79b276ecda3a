#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// A printed size in millimetres.
struct SizeMm {
    double W = 0;
    double H = 0;
    bool operator==(const SizeMm&) const = default;
};

// A range of lengths in millimetres; an absent side is open.
struct MmRange {
    std::optional<double> Min;
    std::optional<double> Max;

    // v inside the range widened by tol on each present side; a NaN value
    // fails every present bound.
    bool Contains(double v, double tol) const;

    bool operator==(const MmRange&) const = default;
};

struct SpecBackground {
    // "#RRGGBB" in capitals; the first is the default fill of a photo.
    std::optional<std::vector<std::string>> Colors = std::vector<std::string>{};
    std::optional<std::string> Text;
    bool operator==(const SpecBackground&) const = default;
};

struct SpecDigital {
    std::optional<std::int32_t> WPx;
    std::optional<std::int32_t> HPx;
    std::optional<std::int32_t> MaxKb;
    bool operator==(const SpecDigital&) const = default;
};

struct SpecSource {
    std::string Url;
    std::optional<std::string> Title;
    // "official", "consulate" or "secondary".
    std::optional<std::string> Authority;
    bool operator==(const SpecSource&) const = default;
};

struct GlassesRule {
    // "allowed", "allowed-if-needed", "not-allowed"; anything else counts
    // as "unknown".
    std::string Policy = "unknown";
    std::optional<std::vector<std::string>> ConditionsTr = std::vector<std::string>{};
    std::optional<std::string> Source;
    std::optional<std::string> Verified;
    bool operator==(const GlassesRule&) const = default;
};

// What one kind of document photo must meet. Immutable once loaded; reached
// by id through SpecDb.
struct PhotoSpec {
    std::string Id;
    std::optional<std::string> Country;
    std::optional<std::string> Document;
    std::optional<OrderedMap<std::string>> Names;
    bool Biometric = false;
    SizeMm Size;
    std::optional<std::int32_t> Dpi;
    std::optional<MmRange> HeadHeightMm;
    std::optional<MmRange> EyeLineFromBottomMm;
    std::optional<SpecBackground> Background;
    std::optional<SpecDigital> Digital;
    std::optional<std::vector<SpecSource>> Sources = std::vector<SpecSource>{};
    std::optional<std::string> VerifiedDate;
    std::optional<std::string> Notes;
    std::optional<std::int32_t> MaxAgeMonths;
    std::optional<std::vector<std::string>> RulesTr;
    std::optional<std::string> Standard;
    std::optional<GlassesRule> Glasses;

    // Names["tr"], else Id.
    std::string NameTr() const;
    // Dpi, else 300.
    std::int32_t DpiOrDefault() const;
    // VerifiedDate present, not empty and not starting with "doğrulanmamış".
    bool IsVerified() const;
    // Verified, with "kısmi" anywhere in VerifiedDate.
    bool IsPartiallyVerified() const;
    // The head height a composition aims at: the middle of the permitted
    // range, its one bound, else a share of the print height (0.75
    // biometric, 0.55 other).
    double TargetHeadMm() const;
    // Pixel width and height. Without a resolution the digital size when
    // both sides are set, else the millimetre size at DpiOrDefault; a given
    // resolution always uses the millimetre size. Rounded half away from
    // zero; beyond the 32-bit range gives the largest 32-bit integer.
    std::pair<std::int32_t, std::int32_t> PixelSize(std::optional<std::int32_t> dpi = {}) const;

    bool operator==(const PhotoSpec&) const = default;
};

constexpr auto JsonMembers(const SizeMm*) {
    return std::tuple{JsonMember("w", &SizeMm::W), JsonMember("h", &SizeMm::H)};
}

constexpr auto JsonMembers(const MmRange*) {
    return std::tuple{JsonMember("min", &MmRange::Min), JsonMember("max", &MmRange::Max)};
}

constexpr auto JsonMembers(const SpecBackground*) {
    return std::tuple{JsonMember("colors", &SpecBackground::Colors),
                      JsonMember("text", &SpecBackground::Text)};
}

constexpr auto JsonMembers(const SpecDigital*) {
    return std::tuple{JsonMember("w_px", &SpecDigital::WPx), JsonMember("h_px", &SpecDigital::HPx),
                      JsonMember("max_kb", &SpecDigital::MaxKb)};
}

constexpr auto JsonMembers(const SpecSource*) {
    return std::tuple{JsonMember("url", &SpecSource::Url), JsonMember("title", &SpecSource::Title),
                      JsonMember("authority", &SpecSource::Authority)};
}

constexpr auto JsonMembers(const GlassesRule*) {
    return std::tuple{JsonMember("policy", &GlassesRule::Policy),
                      JsonMember("conditions_tr", &GlassesRule::ConditionsTr),
                      JsonMember("source", &GlassesRule::Source),
                      JsonMember("verified", &GlassesRule::Verified)};
}

constexpr auto JsonMembers(const PhotoSpec*) {
    using P = PhotoSpec;
    return std::tuple{JsonMember("id", &P::Id),
                      JsonMember("country", &P::Country),
                      JsonMember("document", &P::Document),
                      JsonMember("names", &P::Names),
                      JsonMember("biometric", &P::Biometric),
                      JsonMember("size_mm", &P::Size),
                      JsonMember("dpi", &P::Dpi),
                      JsonMember("head_height_mm", &P::HeadHeightMm),
                      JsonMember("eye_line_from_bottom_mm", &P::EyeLineFromBottomMm),
                      JsonMember("background", &P::Background),
                      JsonMember("digital", &P::Digital),
                      JsonMember("sources", &P::Sources),
                      JsonMember("verified_date", &P::VerifiedDate),
                      JsonMember("notes", &P::Notes),
                      JsonMember("max_age_months", &P::MaxAgeMonths),
                      JsonMember("rules_tr", &P::RulesTr),
                      JsonMember("standard", &P::Standard),
                      JsonMember("glasses", &P::Glasses),
                      JsonOutput("target_head_mm", &P::TargetHeadMm)};
}

}  // namespace selvano
