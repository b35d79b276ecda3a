#pragma once

#include <cmath>

namespace selvano {

// v rounded to n decimals, halves to even, the way stored values are
// rounded. Magnitudes of 1e16 and more and NaN pass unchanged.
inline double RoundDec(double v, int n) {
    if (!(std::fabs(v) < 1e16)) return v;
    double p = std::pow(10.0, n);
    return std::nearbyint(v * p) / p;
}

}  // namespace selvano
