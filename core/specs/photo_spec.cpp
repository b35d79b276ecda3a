/*
 * Derives display name, verification state, head height and pixel size from a spec's optional
 * fields, each with its own fallback, computed afresh on every call so no call order matters.
 */
#include "core/specs/photo_spec.h"

#include <cmath>
#include <limits>

namespace selvano {

bool MmRange::Contains(double v, double tol) const {
    return (!Min || v >= *Min - tol) && (!Max || v <= *Max + tol);
}

std::string PhotoSpec::NameTr() const {
    if (Names) {
        if (const std::string* tr = Names->Find("tr")) return *tr;
    }
    return Id;
}

std::int32_t PhotoSpec::DpiOrDefault() const {
    return Dpi.value_or(300);
}

bool PhotoSpec::IsVerified() const {
    return VerifiedDate && !VerifiedDate->empty() && !VerifiedDate->starts_with("doğrulanmamış");
}

bool PhotoSpec::IsPartiallyVerified() const {
    // IsVerified has already ruled out an absent date, so the dereference is valid.
    return IsVerified() && VerifiedDate->find("kısmi") != std::string::npos;
}

double PhotoSpec::TargetHeadMm() const {
    if (HeadHeightMm) {
        const MmRange& r = *HeadHeightMm;
        if (r.Min && r.Max) return (*r.Min + *r.Max) * 0.5;
        if (r.Min) return *r.Min;
        if (r.Max) return *r.Max;
    }
    return Size.H * (Biometric ? 0.75 : 0.55);
}

namespace {

std::int32_t RoundPx(double v) {
    double r = std::round(v);
    // Written as a negated range test because NaN fails both comparisons and must not reach the
    // cast, which would be undefined.
    if (!(r >= std::numeric_limits<std::int32_t>::min() &&
          r <= std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(r);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> PhotoSpec::PixelSize(std::optional<std::int32_t> dpi) const {
    // A zero or negative side counts as unset.
    if (!dpi && Digital && Digital->WPx.value_or(0) > 0 && Digital->HPx.value_or(0) > 0) {
        return {*Digital->WPx, *Digital->HPx};
    }
    // At 300 dpi, 35 mm gives 35 / 25.4 * 300 = 413.39, so 413 pixels.
    double r = dpi.value_or(DpiOrDefault());
    return {RoundPx(Size.W / 25.4 * r), RoundPx(Size.H / 25.4 * r)};
}

}  // namespace selvano
