#include "core/imaging/srgb.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

namespace {

constexpr double kEncodePower = 0.4166666666666667;

double EncodePow(float x) {
    return 1.055 * std::pow(static_cast<double>(x), kEncodePower) - 0.055;
}

// The encoding of linear values in [1, 8) without a call to pow: each
// float's top ten fraction bits pick a segment start x0 with x0^p stored, and
// (1 + t)^p for t = x / x0 - 1 < 2^-10 comes from its series to t^5 (the
// rest is below 1e-19). That value is within 1e-15 of the exact double; it is
// only used when rounding it 2^-44 lower and higher gives the same float, so
// the exact double rounds to that float too, and the exact power is taken
// otherwise. A test checks every float of the range against the exact form.
struct FastEncode {
    static constexpr int Bits = 10;
    static constexpr int Segments = 3 << Bits;
    std::array<double, Segments> Start{};
    std::array<double, Segments> Power{};
    std::array<double, Segments> Inverse{};

    FastEncode() {
        for (int i = 0; i < Segments; ++i) {
            const float x0 = std::ldexp(1.0f + static_cast<float>(i & ((1 << Bits) - 1)) / (1 << Bits), i >> Bits);
            Start[i] = x0;
            Power[i] = std::pow(static_cast<double>(x0), kEncodePower);
            Inverse[i] = 1.0 / x0;
        }
    }

    static const FastEncode& Get() {
        static const FastEncode table;
        return table;
    }

    // x in [1, 8); false when the exact power must decide.
    bool Encode(float x, float& out) const {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        const int i = static_cast<int>((bits >> (23 - Bits)) - (127u << Bits));
        const double t = (static_cast<double>(x) - Start[i]) * Inverse[i];
        constexpr double p = kEncodePower;
        constexpr double c1 = p;
        constexpr double c2 = c1 * (p - 1) / 2;
        constexpr double c3 = c2 * (p - 2) / 3;
        constexpr double c4 = c3 * (p - 3) / 4;
        constexpr double c5 = c4 * (p - 4) / 5;
        const double series = t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5))));
        const double d = 1.055 * (Power[i] + Power[i] * series) - 0.055;
        const double margin = d * 0x1p-44;
        const float lo = static_cast<float>(d - margin);
        if (lo != static_cast<float>(d + margin)) return false;
        out = lo;
        return true;
    }
};

}  // namespace

float Srgb::EncodeExact(float x) {
    if (x <= 0.0031308f) return 12.92f * x;
    float fast;
    if (x >= 1.0f && x < 8.0f && FastEncode::Get().Encode(x, fast)) return fast;
    return static_cast<float>(EncodePow(x));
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
