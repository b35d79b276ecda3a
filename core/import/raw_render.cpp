/*
 * Tones a 16-bit sRGB-encoded image in place. A pixel is decoded to linear light, multiplied by
 * the exposure and an optional gain map value, sent through a tone curve and encoded back to 16
 * bits. The curve is the DNG's own when the tags carry one, else the built-in base curve; CurveLut
 * turns either into an evenly spaced table. The shared tables are built once on first use, and
 * Apply fetches them before the rows start, so the row loop only reads them and writes its own
 * pixels.
 */
#include "core/import/raw_render.h"

#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"

namespace selvano {

namespace {

// Flat x, y pairs as CurveLut expects them, with x strictly ascending: linear 0.1 is lifted to
// 0.235, while 0 and 1 stay put.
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

// Exact halves go to the even digit: with 3 decimals 0.0625 becomes 62.5, then 62, and returns
// 0.062.
double RoundHalfEven(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(v * scale) / scale;  // default rounding mode: halves to even
}

// One grid axis of a gain map at one map position: the two grid lines and
// the weight between them, exactly as GainTableMap::Gain computes them.
struct AxisPos {
    int I0 = 0, I1 = 0;
    float T = 0;
};

AxisPos Axis(double pos, double origin, double spacing, int points) {
    const double f = (pos - origin) / spacing;
    const double c = f > 0 ? std::min(f, static_cast<double>(points - 1)) : 0.0;
    AxisPos a;
    a.I0 = static_cast<int>(c);
    a.I1 = std::min(a.I0 + 1, points - 1);
    a.T = static_cast<float>(c - a.I0);
    return a;
}

// GainTableMap::Gain with both axes already placed.
inline float GainAt(const GainTableMap& m, const AxisPos& row, const AxisPos& col, float input) {
    const float in = input > 0 ? std::min(input, 1.0f) : 0.0f;
    const float t = in * static_cast<float>(m.TablePoints - 1);
    // Capped so that p[1] stays inside the cell's own entries: with 257 table points an input of 1
    // gives t = 256, k0 = 255 and tk = 1, which lands on the last entry. The map needs at least
    // two table points.
    const int k0 = std::min(static_cast<int>(t), m.TablePoints - 2);
    const float tk = t - static_cast<float>(k0);
    auto g = [&](int i, int j) {
        const float* p = m.Table.data() + (static_cast<std::size_t>(i) * m.PointsH + j) * m.TablePoints + k0;
        return p[0] + (p[1] - p[0]) * tk;
    };
    const float g00 = g(row.I0, col.I0);
    const float top = g00 + (g(row.I0, col.I1) - g00) * col.T;
    const float g10 = g(row.I1, col.I0);
    const float bottom = g10 + (g(row.I1, col.I1) - g10) * col.T;
    return top + (bottom - top) * row.T;
}

// Srgb::ToSrgb's own encode table and interpolation, copied here so that the
// per-pixel loop inlines it; results are bit for bit the same.
const std::vector<float>& Encode() {
    static const std::vector<float> table = [] {
        // The extra entry lets ToSrgb read enc[i + 1] for i = 65535, the highest index an x below
        // 1 can give.
        std::vector<float> t(65537);
        for (int i = 0; i <= 65536; ++i) t[static_cast<std::size_t>(i)] = Srgb::EncodeExact(static_cast<float>(i / 65536.0));
        return t;
    }();
    return table;
}

inline float ToSrgb(const float* enc, float x) {
    // NaN must leave before the cast to int, which is undefined for it; To16 then turns it into 0.
    if (std::isnan(x)) return x;
    if (x <= 0) return 0;
    if (x >= 1) return Srgb::EncodeExact(x);
    const float t = 65536 * x;
    const int i = static_cast<int>(t);
    return enc[i] + (t - static_cast<float>(i)) * (enc[i + 1] - enc[i]);
}

// A toned channel back to a 16-bit sRGB sample. Toned values lie in 0..1;
// the guard only catches NaN and infinities from a hostile gain table.
inline std::uint16_t To16(const float* enc, float linear) {
    const float s = ToSrgb(enc, linear) * 65535.0f + 0.5f;
    if (!(s > 0)) return 0;
    return s >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(s);
}

inline float CurveAt(const float* lut, float value) {
    if (!(value > 0)) return 0.0f;  // also NaN
    if (value >= 1) return lut[RawRender::LutSize - 1];
    // The step matches CurveLut's k / 4096: 0.1 gives 409.6, so entries 409 and 410 are mixed with
    // weight 0.6.
    const float f = value * 4096.0f;
    const int i = static_cast<int>(f);
    return lut[i] + (f - static_cast<float>(i)) * (lut[i + 1] - lut[i]);
}

inline void Tone3At(const float* lut, float& largest, float& middle, float& smallest) {
    const float hi = CurveAt(lut, largest);
    const float lo = CurveAt(lut, smallest);
    // The middle channel keeps its relative place between the other two, which holds the hue. If
    // 0.8, 0.5, 0.2 has its ends mapped to 0.9 and 0.3, the middle becomes 0.6. It must be
    // computed before the ends are overwritten, and equal ends would divide by zero.
    middle = largest > smallest ? lo + (hi - lo) * (middle - smallest) / (largest - smallest) : hi;
    largest = hi;
    smallest = lo;
}

// The comparisons only find the order of the channels; passing them by reference in that order
// lets Tone3At write the results back in place.
inline void ToneRgbAt(const float* lut, float& r, float& g, float& b) {
    if (r >= g) {
        if (b < g) {
            Tone3At(lut, r, g, b);
        } else if (r < b) {
            Tone3At(lut, b, r, g);
        } else if (g < b) {
            Tone3At(lut, r, b, g);
        } else {
            // Here g and b are equal and r is no smaller, so two lookups suffice, and a grey pixel
            // stays grey.
            r = CurveAt(lut, r);
            g = b = CurveAt(lut, g);
        }
    } else {
        if (r >= b) {
            Tone3At(lut, g, r, b);
        } else if (g < b) {
            Tone3At(lut, b, g, r);
        } else {
            Tone3At(lut, g, b, r);
        }
    }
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
    // Segment widths are divisors, so the x values must differ from point to point.
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    // An inner tangent is the mean of its two slopes, 2 and 4 giving 3; at a peak, a dip or beside
    // a flat segment it is 0, so the curve does not overshoot there.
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
        // With a = 4 and b = 3, s is 25 and t is 0.6, so the tangents become 2.4 and 1.8 times the
        // slope, whose squares sum to 9. Tangents only shrink here, so segments already treated
        // stay within the limit.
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
            // Cubic Hermite form: t = 0 gives y[j] and t = 1 gives y[j + 1], while h scales the
            // tangents to the segment's width.
            yv = (1 + 2 * t) * u * u * y[j] + t * u * u * h * m[j] + t * t * (3 - 2 * t) * y[j + 1] +
                 t * t * (t - 1) * h * m[j + 1];
        }
        lut[static_cast<std::size_t>(k)] = static_cast<float>(std::clamp(yv, 0.0, 1.0));
    }
    return lut;
}

float RawRender::Curve(const Lut& table, float value) { return CurveAt(table.data(), value); }

void RawRender::Tone3(const Lut& table, float& largest, float& middle, float& smallest) {
    Tone3At(table.data(), largest, middle, smallest);
}

void RawRender::ToneRgb(const Lut& table, float& r, float& g, float& b) { ToneRgbAt(table.data(), r, g, b); }

RawRenderInfo RawRender::Apply(std::span<std::uint16_t> rgb16, int width, int height,
                               const std::optional<DngRenderTags>& tags, int flip) {
    if (width < 0 || height < 0 || rgb16.size() < static_cast<std::size_t>(width) * height * 3)
        throw ArgumentError("RawRender needs a 16-bit decode");
    const bool dngCurve = tags && tags->ToneCurve;
    const Lut lut = dngCurve ? CurveLut(*tags->ToneCurve) : BaseLut();
    const GainTableMap* gain = tags && tags->GainMap ? &*tags->GainMap : nullptr;
    const double total = tags ? tags->TotalExposure() : 0.0;
    // Exposure is in stops: 1 doubles the linear values, -1 halves them.
    const auto factor = static_cast<float>(std::exp2(total));
    const std::vector<float>& lin = Lin16();
    const float* enc = Encode().data();
    const float* curve = lut.data();

    // The gain map lies on the sensor, the decode is turned by flip: the map
    // position of output pixel (u, v) is (u, v) unturned, (1 - u, 1 - v) for
    // flip 3, (1 - v, u) for flip 5 and (v, 1 - u) for flip 6. One map axis
    // then follows the output's columns and the other its rows.
    const bool swapped = flip == 5 || flip == 6;
    std::vector<AxisPos> byColumn, byRow;
    if (gain != nullptr) {
        byColumn.resize(static_cast<std::size_t>(width));
        byRow.resize(static_cast<std::size_t>(height));
        for (int x = 0; x < width; ++x) {
            // Pixel centres are used. With flip 6 and width 4, column 0 has u = 0.125 and lies at
            // 0.875 on the map's vertical axis.
            const double u = (x + 0.5) / width;
            byColumn[static_cast<std::size_t>(x)] =
                swapped ? Axis(flip == 5 ? u : 1 - u, gain->OriginV, gain->SpacingV, gain->PointsV)
                        : Axis(flip == 3 ? 1 - u : u, gain->OriginH, gain->SpacingH, gain->PointsH);
        }
        for (int y = 0; y < height; ++y) {
            const double v = (y + 0.5) / height;
            byRow[static_cast<std::size_t>(y)] =
                swapped ? Axis(flip == 5 ? 1 - v : v, gain->OriginH, gain->SpacingH, gain->PointsH)
                        : Axis(flip == 3 ? 1 - v : v, gain->OriginV, gain->SpacingV, gain->PointsV);
        }
    }

    Par::Rows(height, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint16_t* px = rgb16.data() + static_cast<std::size_t>(y) * width * 3;
            for (int x = 0; x < width; ++x, px += 3) {
                float r = lin[px[0]];
                float g = lin[px[1]];
                float b = lin[px[2]];
                float f = factor;
                if (gain != nullptr) {
                    // GainAt takes the map's row first. When swapped, byColumn holds the map's row
                    // positions, so the two change places.
                    const AxisPos& a = byRow[static_cast<std::size_t>(y)];
                    const AxisPos& c = byColumn[static_cast<std::size_t>(x)];
                    // The weighted input uses the linear values before the exposure.
                    f *= swapped ? GainAt(*gain, c, a, gain->Weighted(r, g, b))
                                 : GainAt(*gain, a, c, gain->Weighted(r, g, b));
                }
                // Products may exceed 1; CurveAt then returns the table's last entry.
                r *= f;
                g *= f;
                b *= f;
                ToneRgbAt(curve, r, g, b);
                px[0] = To16(enc, r);
                px[1] = To16(enc, g);
                px[2] = To16(enc, b);
            }
        }
    });
    // Only the reported exposure is rounded; the pixels used the full value.
    return {RoundHalfEven(total, 3), dngCurve ? "dng-profile" : "selvano-base", gain != nullptr};
}

std::pair<SourceImage, RawRenderInfo> RawRender::Apply(const SourceImage& image,
                                                       const std::optional<DngRenderTags>& tags, int flip) {
    if (image.BitDepth() != 16) throw ArgumentError("RawRender needs a 16-bit decode");
    const auto src = image.Rgb16();
    // The source image is read-only, so the toning works on a copy that the new image then takes
    // over.
    PixelVector<std::uint16_t> samples(src.begin(), src.end());
    RawRenderInfo info = Apply(samples, image.Width(), image.Height(), tags, flip);
    return {SourceImage(image.Width(), image.Height(), std::move(samples)), std::move(info)};
}

}  // namespace selvano
