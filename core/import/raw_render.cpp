#include "core/import/raw_render.h"

#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"

namespace selvano {

namespace {

constexpr float BasePoints[] = {
    0.0f,  0.0f,   0.005f, 0.004f, 0.01f, 0.009f, 0.02f, 0.021f, 0.03f, 0.042f, 0.05f, 0.1f,
    0.07f, 0.155f, 0.1f,   0.235f, 0.13f, 0.31f,  0.15f, 0.36f,  0.2f,  0.47f,  0.25f, 0.56f,
    0.3f,  0.63f,  0.35f,  0.7f,   0.45f, 0.79f,  0.55f, 0.86f,  0.7f,  0.93f,  1.0f,  1.0f,
};

const std::vector<float>& Lin16() {
    static const std::vector<float> table = RawRender::BuildLin16();
    return table;
}

const RawRender::Lut& BaseLut() {
    static const RawRender::Lut table = RawRender::CurveLut(BasePoints);
    return table;
}

double RoundHalfEven(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(v * scale) / scale;  // default rounding mode: halves to even
}

// Map position of output pixel (u, v) for a decode turned by flip.
inline void MapPosition(int flip, double u, double v, double& h, double& vm) {
    switch (flip) {
        case 3: h = 1 - u; vm = 1 - v; break;
        case 5: h = 1 - v; vm = u; break;
        case 6: h = v; vm = 1 - u; break;
        default: h = u; vm = v; break;
    }
}

// A toned channel back to a 16-bit sRGB sample. Toned values lie in 0..1;
// the guard only catches NaN and infinities from a hostile gain table.
inline std::uint16_t To16(float linear) {
    const float s = Srgb::ToSrgb(linear) * 65535.0f + 0.5f;
    if (!(s > 0)) return 0;
    return s >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(s);
}

}  // namespace

std::span<const float> RawRender::BaseCurve() { return BasePoints; }

std::vector<float> RawRender::BuildLin16() {
    std::vector<float> t(65536);
    for (int i = 0; i < 65536; ++i) {
        const double x = i / 65535.0;
        t[static_cast<std::size_t>(i)] =
            static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    }
    return t;
}

RawRender::Lut RawRender::CurveLut(std::span<const float> curve) {
    const std::size_t n = curve.size() / 2;
    if (n < 2) throw ArgumentError("a tone curve needs at least two points");
    std::vector<double> x(n), y(n), d(n - 1), m(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = curve[2 * i];
        y[i] = curve[2 * i + 1];
    }
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0.0 : (d[i - 1] + d[i]) / 2;
    // Fritsch-Carlson: keep each segment monotone.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (d[i] == 0) {
            m[i] = m[i + 1] = 0;
            continue;
        }
        const double a = m[i] / d[i];
        const double b = m[i + 1] / d[i];
        const double s = a * a + b * b;
        if (s > 9) {
            const double t = 3 / std::sqrt(s);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    Lut lut(LutSize);
    std::size_t j = 0;
    for (int k = 0; k < LutSize; ++k) {
        const double xv = k / 4096.0;
        double yv;
        if (xv < x[0]) {
            yv = y[0];
        } else if (xv > x[n - 1]) {
            yv = y[n - 1];
        } else {
            while (j < n - 2 && xv > x[j + 1]) ++j;
            const double h = x[j + 1] - x[j];
            const double t = std::clamp((xv - x[j]) / h, 0.0, 1.0);
            const double u = 1 - t;
            yv = (1 + 2 * t) * u * u * y[j] + t * u * u * h * m[j] + t * t * (3 - 2 * t) * y[j + 1] +
                 t * t * (t - 1) * h * m[j + 1];
        }
        lut[static_cast<std::size_t>(k)] = static_cast<float>(std::clamp(yv, 0.0, 1.0));
    }
    return lut;
}

float RawRender::Curve(const Lut& table, float value) {
    if (!(value > 0)) return 0.0f;  // also NaN
    if (value >= 1) return table[LutSize - 1];
    const float f = value * 4096.0f;
    const int i = static_cast<int>(f);
    return table[static_cast<std::size_t>(i)] + (f - static_cast<float>(i)) * (table[static_cast<std::size_t>(i) + 1] - table[static_cast<std::size_t>(i)]);
}

void RawRender::Tone3(const Lut& table, float& largest, float& middle, float& smallest) {
    const float hi = Curve(table, largest);
    const float lo = Curve(table, smallest);
    middle = largest > smallest ? lo + (hi - lo) * (middle - smallest) / (largest - smallest) : hi;
    largest = hi;
    smallest = lo;
}

void RawRender::ToneRgb(const Lut& table, float& r, float& g, float& b) {
    if (r >= g) {
        if (b < g) {
            Tone3(table, r, g, b);
        } else if (r < b) {
            Tone3(table, b, r, g);
        } else if (g < b) {
            Tone3(table, r, b, g);
        } else {
            r = Curve(table, r);
            g = b = Curve(table, g);
        }
    } else {
        if (r >= b) {
            Tone3(table, g, r, b);
        } else if (g < b) {
            Tone3(table, b, g, r);
        } else {
            Tone3(table, g, b, r);
        }
    }
}

RawRenderInfo RawRender::Apply(std::span<std::uint16_t> rgb16, int width, int height,
                               const std::optional<DngRenderTags>& tags, int flip) {
    if (width < 0 || height < 0 || rgb16.size() < static_cast<std::size_t>(width) * height * 3)
        throw ArgumentError("RawRender needs a 16-bit decode");
    const bool dngCurve = tags && tags->ToneCurve;
    const Lut lut = dngCurve ? CurveLut(*tags->ToneCurve) : BaseLut();
    const GainTableMap* gain = tags && tags->GainMap ? &*tags->GainMap : nullptr;
    const double total = tags ? tags->TotalExposure() : 0.0;
    const auto factor = static_cast<float>(std::exp2(total));
    const std::vector<float>& lin = Lin16();

    Par::Rows(height, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const double v = (y + 0.5) / height;
            std::uint16_t* px = rgb16.data() + static_cast<std::size_t>(y) * width * 3;
            for (int x = 0; x < width; ++x, px += 3) {
                float r = lin[px[0]];
                float g = lin[px[1]];
                float b = lin[px[2]];
                float f = factor;
                if (gain != nullptr) {
                    double h, vm;
                    MapPosition(flip, (x + 0.5) / width, v, h, vm);
                    f *= gain->Gain(h, vm, gain->Weighted(r, g, b));
                }
                r *= f;
                g *= f;
                b *= f;
                ToneRgb(lut, r, g, b);
                px[0] = To16(r);
                px[1] = To16(g);
                px[2] = To16(b);
            }
        }
    });
    return {RoundHalfEven(total, 3), dngCurve ? "dng-profile" : "selvano-base", gain != nullptr};
}

std::pair<SourceImage, RawRenderInfo> RawRender::Apply(const SourceImage& image,
                                                       const std::optional<DngRenderTags>& tags, int flip) {
    if (image.BitDepth() != 16) throw ArgumentError("RawRender needs a 16-bit decode");
    const auto src = image.Rgb16();
    PixelVector<std::uint16_t> samples(src.begin(), src.end());
    RawRenderInfo info = Apply(samples, image.Width(), image.Height(), tags, flip);
    return {SourceImage(image.Width(), image.Height(), std::move(samples)), std::move(info)};
}

}  // namespace selvano
