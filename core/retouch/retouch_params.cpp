/*
 * Derives adjusted copies of a set of retouching strengths and checks a set against the biometric
 * limits. The copying methods leave their source untouched, so they chain; scaling does not cap,
 * so clamping belongs after it. The check changes no strength.
 */
#include "core/retouch/retouch_params.h"

#include <algorithm>
#include <cstdio>

#include "core/base/same_value.h"

namespace selvano {

namespace {

std::string Fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

RetouchParams RetouchParams::None() {
    RetouchParams p;
    // The member defaults are above 0, so a strength missed here would stay active.
    p.EyeSharpen = p.LipSharpen = p.SkinSmooth = 0;
    p.BrowSharpen = p.Contrast = p.Clarity = p.SkinEven = 0;
    return p;
}

RetouchParams RetouchParams::WithSharpness(double factor) const {
    RetouchParams p = *this;
    p.EyeSharpen *= factor;
    p.LipSharpen *= factor;
    p.BrowSharpen *= factor;
    return p;
}

RetouchParams RetouchParams::ClampForBiometric() const {
    RetouchParams p = *this;
    // The limit comes first so that a NaN strength becomes the limit; 3.2 sharpening becomes 2.5.
    p.SkinSmooth = std::min(SkinSmoothLimit, SkinSmooth);
    p.EyeSharpen = std::min(SharpenLimit, EyeSharpen);
    p.LipSharpen = std::min(SharpenLimit, LipSharpen);
    p.BrowSharpen = std::min(SharpenLimit, BrowSharpen);
    p.SkinEven = std::min(SkinEvenLimit, SkinEven);
    return p;
}

bool RetouchParams::IsBiometricSafe(std::vector<std::string>& reasons) const {
    reasons.clear();
    // Compares unrounded values: 0.304 is reported although both numbers print as 0.30.
    if (SkinSmooth > SkinSmoothLimit) {
        reasons.push_back("cilt yumuşatma " + Fixed2(SkinSmooth) + " > " + Fixed2(SkinSmoothLimit));
    }
    if (EyeSharpen > SharpenLimit || LipSharpen > SharpenLimit || BrowSharpen > SharpenLimit) {
        reasons.push_back("netleştirme sınırın üstünde");
    }
    if (SkinEven > SkinEvenLimit) {
        reasons.push_back("cilt gölge doldurma " + Fixed2(SkinEven) + " > " + Fixed2(SkinEvenLimit));
    }
    return reasons.empty();
}

bool RetouchParams::operator==(const RetouchParams& o) const {
    // Written out by hand, so a new field must be added here or differences in it go unnoticed.
    return SameValue(EyeSharpen, o.EyeSharpen) && SameValue(LipSharpen, o.LipSharpen) &&
           SameValue(SkinSmooth, o.SkinSmooth) && Spots == o.Spots &&
           SameValue(BrowSharpen, o.BrowSharpen) && SameValue(Contrast, o.Contrast) &&
           SameValue(Clarity, o.Clarity) && SameValue(SkinEven, o.SkinEven);
}

}  // namespace selvano
