#pragma once

#include <cmath>
#include <optional>

namespace selvano {

// Equality of value records whose numbers may be NaN: two NaNs are the same.
inline bool SameValue(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

template <class T>
bool SameValue(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || SameValue(*a, *b);
}

}  // namespace selvano
