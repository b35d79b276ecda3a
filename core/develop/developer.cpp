#include <algorithm>
#include <cmath>

#include "core/develop/develop_params.h"
#include "core/imaging/srgb.h"

namespace selvano {

double Developer::PredictFaceLstar(double lstar, const DevelopOptions& o) {
    if (std::isnan(lstar) || !o.AutoExposure) return lstar;
    double target = lstar;
    if (lstar < o.FaceLstarMin) {
        target = std::max(o.FaceLstarMin, o.FaceLstarLift);
    } else if (lstar > o.FaceLstarMax) {
        target = o.FaceLstarMax;
    }
    if (target == lstar) return lstar;
    double ev = std::log2(Srgb::LinFromLstar(target) / std::max(0.000001, Srgb::LinFromLstar(lstar)));
    ev = std::clamp(ev, -o.MaxEv, o.MaxEv);
    return Srgb::Lstar(std::exp2(ev) * Srgb::LinFromLstar(lstar));
}

}  // namespace selvano
