#include "core/imaging/srgb.h"

#include <cmath>
#include <vector>

namespace selvano {
namespace {

struct Tables {
    std::vector<float> Decode;  // 4097 entries over 0..1
    std::vector<float> Encode;  // 65537 entries over 0..1

    Tables() : Decode(4097), Encode(65537) {
        for (int i = 0; i <= 4096; ++i) {
            double v = i / 4096.0;
            double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            Decode[i] = static_cast<float>(lin);
        }
        for (int i = 0; i <= 65536; ++i) Encode[i] = Srgb::EncodeExact(static_cast<float>(i / 65536.0));
    }
};

const Tables& Get() {
    static const Tables tables;
    return tables;
}

}  // namespace

float Srgb::EncodeExact(float x) {
    if (x <= 0.0031308f) return 12.92f * x;
    return static_cast<float>(1.055 * std::pow(static_cast<double>(x), 0.4166666666666667) - 0.055);
}

float Srgb::ToLinear(float x) {
    if (std::isnan(x)) return x;
    if (x <= 0) return 0;
    if (x >= 1) {
        if (x <= 1.0001f) return 1;
        return static_cast<float>(std::pow((static_cast<double>(x) + 0.055) / 1.055, 2.4));
    }
    const auto& d = Get().Decode;
    float t = 4096 * x;
    int i = static_cast<int>(t);
    return d[i] + (t - i) * (d[i + 1] - d[i]);
}

float Srgb::ToSrgb(float x) {
    if (std::isnan(x)) return x;
    if (x <= 0) return 0;
    if (x >= 1) return EncodeExact(x);
    const auto& e = Get().Encode;
    float t = 65536 * x;
    int i = static_cast<int>(t);
    return e[i] + (t - i) * (e[i + 1] - e[i]);
}

double Srgb::Lstar(double y) { return y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y; }

double Srgb::LinFromLstar(double l) {
    if (l > 8) {
        double c = (l + 16) / 116;
        return c * c * c;
    }
    return l / 903.3;
}

}  // namespace selvano
