/*
 * Turns a head-normalised picture into one set of gains, exposure and tone settings, then applies
 * such a set to the pixels in place. Estimate samples face skin and backdrop in linear light,
 * settles the white balance first and derives the exposure from the balanced skin, because the
 * gains change the skin's lightness. Apply decodes, multiplies by the gains, encodes again and
 * runs the tone curve, with a four-lane loop and a scalar loop that must agree in their
 * arithmetic. Both share the Transfer tables, which are built once and then only read.
 * PredictFaceLstar reuses the same exposure helpers, so a change to those moves both results.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/analyze/landmarks.h"
#include "core/base/errors.h"
#include "core/develop/develop_params.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/mask.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"
#include "core/master/round_dec.h"

namespace selvano {

namespace {

// The points keep the order of indices, since that order defines the edges of the polygon drawn
// from them.
template <std::size_t N>
std::vector<PointF> Outline(const Landmarks& lm, const std::array<int, N>& indices) {
    std::vector<PointF> pts;
    pts.reserve(N);
    for (int i : indices) pts.push_back({lm.X[i], lm.Y[i]});
    return pts;
}

// Four floats and four ints, whose lanes compute exactly as scalars do.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));

// The sRGB transfer tables, taken from Srgb itself: at a table point its
// interpolation adds 0 times the step, so these hold its very entries.
// Lookups here skip the per-call guard and hand every value outside (0, 1)
// back to Srgb, so each result is Srgb's bit for bit.
class Transfer {
public:
    // Each table has one entry more than it has intervals, because a lookup also reads entry i +
    // 1. The largest float below 1 times 4096 still truncates to 4095, so the last read is entry
    // 4096.
    Transfer() : decode_(4097), encode_(65537) {
        for (int i = 0; i <= 4096; ++i) decode_[i] = Srgb::ToLinear(static_cast<float>(i) / 4096.0f);
        for (int i = 0; i <= 65536; ++i) encode_[i] = Srgb::ToSrgb(static_cast<float>(i) / 65536.0f);
    }

    // The function-local static is built on the first call, and the language makes that safe when
    // several threads arrive together.
    static const Transfer& Get() {
        static const Transfer tables;
        return tables;
    }

    float ToLinear(float x) const {
        // The test is written as a negation so that NaN, which fails both comparisons, also leaves
        // here and never reaches the cast to int.
        if (!(x > 0 && x < 1)) return Srgb::ToLinear(x);
        const float t = 4096 * x;
        const int i = static_cast<int>(t);
        return decode_[i] + (t - i) * (decode_[i + 1] - decode_[i]);
    }

    float ToSrgb(float x) const {
        if (!(x > 0 && x < 1)) return Srgb::ToSrgb(x);
        const float t = 65536 * x;
        const int i = static_cast<int>(t);
        return encode_[i] + (t - i) * (encode_[i + 1] - encode_[i]);
    }

    // Four lookups at once: lanes inside (0, 1) read the table with the
    // arithmetic of ToLinear/ToSrgb; the others are set by fix(lane, x).
    template <typename Fix>
    static Float4 Lookup4(const float* table, float scale, Float4 x, const Fix& fix) {
        // A vector comparison gives -1 (all bits set) in a true lane and 0 in a false one, so &
        // combines lanes and ?: selects by them.
        const Int4 inside = (x > Float4{}) & (x < Float4{1, 1, 1, 1});
        // Lanes outside the range are replaced by 0 before the conversion to int. They then read
        // entries 0 and 1 harmlessly instead of indexing beyond the table, and fix overwrites
        // their result.
        const Float4 t = scale * (inside ? x : Float4{});
        const Int4 i = __builtin_convertvector(t, Int4);
        const Float4 lo = {table[i[0]], table[i[1]], table[i[2]], table[i[3]]};
        const Float4 hi = {table[i[0] + 1], table[i[1] + 1], table[i[2] + 1], table[i[3] + 1]};
        Float4 out = lo + (t - __builtin_convertvector(i, Float4)) * (hi - lo);
        // The four masks and together to nonzero only when all lanes were inside, so the usual
        // case skips the per-lane loop.
        if (!(inside[0] & inside[1] & inside[2] & inside[3]))
            for (int l = 0; l < 4; ++l)
                if (!inside[l]) out[l] = fix(l, x[l]);
        return out;
    }

    const float* Decode() const { return decode_.data(); }
    const float* Encode() const { return encode_.data(); }

private:
    std::vector<float> decode_;
    std::vector<float> encode_;
};

// std::clamp(v, 0, 1) on four lanes, NaN and -0 passing as they do there.
inline Float4 Clamp01(Float4 v) {
    const Float4 m = v < Float4{} ? Float4{} : v;
    const Float4 one = {1, 1, 1, 1};
    return one < m ? one : m;
}

// ToneOf on four lanes, each with its arithmetic.
inline Float4 ToneOf4(Float4 v, float k, float c, float white) {
    if (c != 0) {
        const Float4 f = Clamp01(v);
        v = v + c * (f * f * (3.0f - 2.0f * f) - f);
    }
    if (white > 1) {
        // All lanes compute the shoulder and the selection below picks afterwards. A lane at or
        // under k can even divide by zero here (v = 0.6 with k = 0.8 gives e = -1), but its result
        // is discarded.
        const Float4 e = (v - k) / (1 - k);
        const float we = (white - k) / (1 - k);
        const Float4 shoulder = (1 - k) * e * (e / (we * we) + 1.0f) / (e + 1.0f) + k;
        v = v > k ? shoulder : v;
    }
    return Clamp01(v);
}

// The tone curve of Developer::Tone, inlined into Apply's loop.
inline float ToneOf(float v, float k, float c, float white) {
    // The S-curve term vanishes at 0, 0.5 and 1. For v = 0.25 and c = 0.2 it is 0.15625 - 0.25 =
    // -0.09375, giving 0.23125. Only f is clamped, so a v above 1 passes unchanged and keeps its
    // headroom for the shoulder.
    if (c != 0) {
        float f = std::clamp(v, 0.0f, 1.0f);
        v = v + c * (f * f * (3 - 2 * f) - f);
    }
    // The shoulder starts at k without a jump and reaches 1 at v = white. With k = 0.8 and white =
    // 1.2, we is 2; v = 1 gives e = 1 and 0.2 * 1.25 / 2 + 0.8 = 0.925. k must stay below 1, since
    // 1 - k is a divisor.
    if (white > 1 && v > k) {
        float e = (v - k) / (1 - k);
        float we = (white - k) / (1 - k);
        v = (1 - k) * e * (e / (we * we) + 1) / (e + 1) + k;
    }
    return std::clamp(v, 0.0f, 1.0f);
}

// std::clamp is undefined when lo exceeds hi. Callers pass bounds symmetric about 1 or 0, so that
// happens exactly when the limit is negative; a limit of 0 pins the result to the centre.
float ClampChecked(float v, float lo, float hi) {
    if (lo > hi) throw ArgumentError("development limit is negative");
    return std::clamp(v, lo, hi);
}

double ClampChecked(double v, double lo, double hi) {
    if (lo > hi) throw ArgumentError("development limit is negative");
    return std::clamp(v, lo, hi);
}

// With the default options 50 becomes 66, 70 stays 70 and 80 becomes 76. A face that is too dark
// is lifted past the minimum, so 59.9 goes to 66 while 60 is left alone. An l0 within the range
// comes back unchanged, which callers detect with an exact comparison.
double ExposureTarget(double l0, const DevelopOptions& o) {
    if (l0 < o.FaceLstarMin) return std::max(o.FaceLstarMin, o.FaceLstarLift);
    if (l0 > o.FaceLstarMax) return o.FaceLstarMax;
    return l0;
}

// Stops are the log2 of the ratio of linear luminances: L* 50 to 66 is about 0.184 to 0.353, or
// 0.94 stops. The floor of 0.000001 keeps a black face from dividing by zero; the huge result is
// then clamped to maxEv.
double ExposureEv(double target, double l0, double maxEv) {
    double ev = std::log2(Srgb::LinFromLstar(target) / std::max(0.000001, Srgb::LinFromLstar(l0)));
    return ClampChecked(ev, -maxEv, maxEv);
}

}  // namespace

// nth_element puts just the middle element in its sorted place, so the caller's list comes back
// reordered but not fully sorted. An even count takes the upper middle: 1, 2, 3, 4 gives 3.
double Developer::Median(std::vector<float>& values) {
    if (values.empty()) throw ArgumentError("median of an empty list");
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The weights are the Rec. 709 ones for linear light and add up to 1, so a grey keeps its value.
double Developer::Luma(const std::array<double, 3>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// A ratio, so brightness cancels out: 0.5, 0.4, 0.4 and 0.05, 0.04, 0.04 both give 0.2. That is
// why Estimate tests Luma separately.
double Developer::Chroma(const std::array<double, 3>& c) {
    double mx = std::max({c[0], c[1], c[2]});
    double mn = std::min({c[0], c[1], c[2]});
    return mx > 0 ? (mx - mn) / mx : 0;
}

DevelopParams Developer::Estimate(const Rgb& image, const Landmarks& lm, const FloatMap* valid,
                                  const DevelopOptions& o) {
    const int w = image.Width;
    const int h = image.Height;

    // Skin samples lie inside the face oval: its maps cover only the oval's
    // window, zero elsewhere.
    const std::vector<PointF> oval = Outline(lm, MeshRegions::FaceOval);
    const Mask::Window win = Mask::Reach(w, h, oval, 0);
    FloatMap face(static_cast<std::size_t>(win.W) * win.H, 0.0f);
    Mask::Polygon(win, oval, face);
    // Eyes, lips and brows are gathered in one map over the same window, so one index serves both
    // maps when skin is separated from features.
    FloatMap features(face.size(), 0.0f);
    Mask::Polygon(win, Outline(lm, MeshRegions::Eye1), features);
    Mask::Polygon(win, Outline(lm, MeshRegions::Eye2), features);
    Mask::Polygon(win, Outline(lm, MeshRegions::Lips), features);
    Mask::Polygon(win, Outline(lm, MeshRegions::Brow1), features);
    Mask::Polygon(win, Outline(lm, MeshRegions::Brow2), features);
    const Transfer& tf = Transfer::Get();

    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    for (int i = 0; i < Landmarks::Mesh; ++i) {
        minX = std::min(minX, lm.X[i]);
        maxX = std::max(maxX, lm.X[i]);
        minY = std::min(minY, lm.Y[i]);
        maxY = std::max(maxY, lm.Y[i]);
    }
    const float fw = maxX - minX;
    const float fh = maxY - minY;
    // The backdrop starts 45% of the mesh height above its top point, leaving room for hair. With
    // minY = 400 and fh = 400, rows above 220 count.
    const float topLine = minY - 0.45f * fh;
    const float cx = (minX + maxX) * 0.5f;
    // Distance from the face centre beyond which a pixel counts as backdrop, 1.62 face widths. For
    // fw = 300 and cx = 500 that is x below 14 or above 986.
    const float side = (0.9f * fw) * 1.8f;

    // Thins large images to roughly 200000 samples: 2000 x 2000 gives sqrt(20) = 4.47, so step 4
    // and 250000 samples. Small images use each pixel.
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(w) * h / 200000.0)));
    // Sample rows are read in parallel, each into its own lists; the lists
    // are taken in row order, so sums and lists come out as from one pass.
    struct RowSamples {
        std::vector<std::array<float, 3>> Skin;
        std::vector<std::array<float, 3>> Backdrop;
    };
    // Rounded up so the last partial step has its row: h = 10 with step 4 gives three rows, 0, 4
    // and 8.
    std::vector<RowSamples> perRow(static_cast<std::size_t>((h + step - 1) / step));
    Par::Rows(static_cast<int>(perRow.size()), [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            const int y = k * step;
            RowSamples& out = perRow[static_cast<std::size_t>(k)];
            const bool rowInWin = y >= win.Y && y < win.Y + win.H;
            for (int x = 0; x < w; x += step) {
                std::size_t i = static_cast<std::size_t>(y) * w + x;
                if (valid && (*valid)[i] < 1) continue;
                float r = tf.ToLinear(image.R[i]);
                float g = tf.ToLinear(image.G[i]);
                float b = tf.ToLinear(image.B[i]);
                const bool inWin = rowInWin && x >= win.X && x < win.X + win.W;
                // The 0 for a pixel outside the window is a placeholder; the test of inWin below
                // comes first, so it is not used as an index.
                const std::size_t j = inWin ? static_cast<std::size_t>(y - win.Y) * win.W + (x - win.X) : 0;
                // Partial coverage counts for both maps: any oval coverage admits a pixel, any
                // feature coverage bars it. The side regions end at maxY, because shoulders can
                // fill the sides below the face.
                if (inWin && face[j] > 0 && features[j] == 0)
                    out.Skin.push_back({r, g, b});
                else if (y < topLine || (y < maxY && std::abs(x - cx) > side))
                    out.Backdrop.push_back({r, g, b});
            }
        }
    });
    double skin[3] = {0, 0, 0};
    long skinCount = 0;
    std::vector<float> highlights;
    std::vector<float> bg[3];
    for (const RowSamples& row : perRow) {
        for (const auto& [r, g, b] : row.Skin) {
            skin[0] += r;
            skin[1] += g;
            skin[2] += b;
            ++skinCount;
            highlights.push_back(std::max({r, g, b}));
        }
        for (const auto& [r, g, b] : row.Backdrop) {
            bg[0].push_back(r);
            bg[1].push_back(g);
            bg[2].push_back(b);
        }
    }

    // Stays 0 with fewer than 21 skin samples, which switches off the exposure cap below. At 21
    // samples the index is 19.
    double highlight = 0;
    if (highlights.size() >= 21) {
        // The value a full sort puts there.
        const auto at95 = highlights.begin() +
                          static_cast<std::ptrdiff_t>(static_cast<double>(highlights.size()) * 0.95);
        std::nth_element(highlights.begin(), at95, highlights.end());
        highlight = *at95;
    }
    std::array<double, 3> skinMean{0.3, 0.25, 0.2};
    if (skinCount > 0) {
        for (int c = 0; c < 3; ++c) skinMean[c] = skin[c] / static_cast<double>(skinCount);
    }
    std::optional<std::array<double, 3>> backdrop;
    // Medians per channel keep a minority of odd pixels from shifting the colour. With 200 samples
    // or fewer the backdrop counts as not found.
    if (bg[0].size() > 200) backdrop = std::array<double, 3>{Median(bg[0]), Median(bg[1]), Median(bg[2])};

    float gainR = 1, gainB = 1;
    std::string wbMode = "none";
    if (o.AutoWb) {
        double mean = 0;
        std::array<double, 3> ref{};
        // A strongly coloured backdrop says little about the light, and a very dark one gives
        // unstable ratios, so either falls back to the average of the picture.
        if (backdrop && Chroma(*backdrop) < 0.25 && Luma(*backdrop) > 0.05) {
            ref = *backdrop;
            wbMode = "backdrop";
        } else {
            const std::size_t n = static_cast<std::size_t>(w) * h;
            // stride runs over the flat index across row ends: 2000 x 2000 with step 4 gives
            // stride 28 and 142858 reads.
            const std::size_t stride = static_cast<std::size_t>(7) * step;
            // The scattered reads run in parallel; the sums add in index order.
            std::vector<std::array<float, 3>> lin((n + stride - 1) / stride);
            Par::Rows(static_cast<int>(lin.size()), [&](int first, int last) {
                for (int k = first; k < last; ++k) {
                    const std::size_t i = static_cast<std::size_t>(k) * stride;
                    lin[static_cast<std::size_t>(k)] = {tf.ToLinear(image.R[i]), tf.ToLinear(image.G[i]),
                                                        tf.ToLinear(image.B[i])};
                }
            });
            for (const auto& [r, g, b] : lin) {
                ref[0] += r;
                ref[1] += g;
                ref[2] += b;
            }
            wbMode = "grey-world";
        }
        // Only ratios survive, so ref may be a sum or a median. Dividing by fg fixes green at 1:
        // ref 0.5, 0.4, 0.32 gives candR = 0.8 and candB = 1.25.
        mean = (ref[0] + ref[1] + ref[2]) / 3;
        float fr = static_cast<float>(mean / ref[0]);
        float fg = static_cast<float>(mean / ref[1]);
        float fb = static_cast<float>(mean / ref[2]);
        float candR = fr / fg;
        float candB = fb / fg;
        // The backdrop is the stronger evidence and may move a gain by 0.35 by default; the grey
        // world may move it by 0.12, so candR = 0.8 would hit its bound of 0.88.
        float limit = static_cast<float>(wbMode == "backdrop" ? o.MaxWbCorrection : o.MaxGreyWorldCorrection);
        gainR = ClampChecked(candR, 1 - limit, 1 + limit);
        gainB = ClampChecked(candB, 1 - limit, 1 + limit);
        // A grey world that needs clamping is taken for a coloured scene,
        // not a cast: keep the camera's balance.
        if (wbMode == "grey-world" && (std::abs(gainR - candR) > 0.0001f || std::abs(gainB - candB) > 0.0001f)) {
            wbMode = "camera (grey-world sınırda)";
            gainR = gainB = 1;
        }
        double r = gainR * skinMean[0], g = skinMean[1], b = gainB * skinMean[2];
        // Skin should keep red >= green and green at least 0.95 of blue. Otherwise the correction
        // is halved once, 0.8 becoming 0.9, without a second test. The suffix is added even when
        // both gains are already 1.
        if (!(r >= g && g >= 0.95 * b)) {
            gainR = (gainR + 1) * 0.5f;
            gainB = (gainB + 1) * 0.5f;
            wbMode += "+skin-limited";
        }
    }

    const std::array<double, 3> balanced{gainR * skinMean[0], skinMean[1], gainB * skinMean[2]};
    const double l0 = Srgb::Lstar(Luma(balanced));

    double ev = 0;
    std::string exposureMode = "none";
    // Without skin samples the mean is the fallback, which must not steer the exposure.
    if (o.AutoExposure && skinCount > 0) {
        double target = ExposureTarget(l0, o);
        if (target != l0) {
            ev = ExposureEv(target, l0, o.MaxEv);
            // Brightening stops where the 95th percentile skin highlight would reach 1.15: at 0.8
            // the cap is log2(1.4375), about 0.52 stops. The inner max keeps a highlight already
            // above 1.15 from turning a lift into darkening.
            if (ev > 0 && highlight > 0) ev = std::min(ev, std::max(0.0, std::log2(1.15 / highlight)));
            exposureMode = "face-lstar";
        }
    }
    const double l1 = Srgb::Lstar(std::exp2(ev) * Luma(balanced));

    DevelopParams p;
    p.GainR = gainR;
    p.GainG = 1;
    p.GainB = gainB;
    p.ExposureEv = ev;
    p.Contrast = o.Contrast;
    p.HighlightShoulder = 0.8;
    p.WbMode = wbMode;
    p.ExposureMode = exposureMode;
    // Only the reported values are rounded; gains and exposure keep their precision.
    p.FaceLstarBefore = RoundDec(l0, 2);
    p.FaceLstarAfter = RoundDec(l1, 2);
    // Reports the backdrop as measured, before the gains, and also when it was too coloured or
    // dark to set the white balance.
    if (backdrop) {
        std::vector<double> rgb;
        for (double v : *backdrop) rgb.push_back(RoundDec(Srgb::ToSrgb(static_cast<float>(v)), 4));
        p.BackgroundRgb = std::move(rgb);
    }
    return p;
}

float Developer::Tone(float v, float k, float c, float white) { return ToneOf(v, k, c, white); }

// The gains act on linear values and the tone curve on encoded ones, so the order of decode, gain,
// encode and tone matters.
void Developer::Apply(Rgb& image, const DevelopParams& p) {
    const float m = static_cast<float>(std::exp2(p.ExposureEv));
    const float gains[3] = {m * p.GainR, m * p.GainG, m * p.GainB};
    const float k = static_cast<float>(p.HighlightShoulder);
    const float c = static_cast<float>(p.Contrast);
    // An input of 1 reaches at most top in linear light, and its encoded value is the white that
    // the shoulder maps to 1. A top of 2 encodes to about 1.35. With no gain above 1 the shoulder
    // stays off.
    const float top = std::max({gains[0], gains[1], gains[2]});
    const float white = top > 1 ? Srgb::EncodeExact(top) : 1.0f;
    const int w = image.Width;
    float* planes[3] = {image.R.data(), image.G.data(), image.B.data()};
    const Transfer& tf = Transfer::Get();
    Par::Rows(image.Height, [&](int first, int last) {
        for (int ch = 0; ch < 3; ++ch) {
            float* plane = planes[ch];
            const float g = gains[ch];
            // Linear values of 1 and more take the exact encoding (a power):
            // the last one is kept, as clipped highlights come in runs.
            float above = std::numeric_limits<float>::quiet_NaN();
            float aboveOut = 0;
            auto encodeAbove = [&](float x) {
                if (x != above) {
                    above = x;
                    aboveOut = Srgb::ToSrgb(x);
                }
                return aboveOut;
            };
            // The planes are contiguous, so groups of four may run across row ends.
            std::size_t i = static_cast<std::size_t>(first) * w;
            const std::size_t end = static_cast<std::size_t>(last) * w;
            // Four values at a time, the lanes outside the tables in order.
            for (; i + 4 <= end; i += 4) {
                Float4 in;
                // memcpy reads the floats without requiring plane + i to be aligned to 16 bytes.
                std::memcpy(&in, plane + i, sizeof in);
                const Float4 x = Transfer::Lookup4(tf.Decode(), 4096, in, [](int, float v) {
                                     return Srgb::ToLinear(v);
                                 }) * g;
                const Float4 v = Transfer::Lookup4(tf.Encode(), 65536, x, [&](int, float y) {
                    return y >= 1 ? encodeAbove(y) : Srgb::ToSrgb(y);
                });
                const Float4 out = ToneOf4(v, k, c, white);
                std::memcpy(plane + i, &out, sizeof out);
            }
            // Handles the last three values at most. Its arithmetic must match the loop above, or
            // pixels would depend on how the rows were divided among threads.
            for (; i < end; ++i) {
                const float x = tf.ToLinear(plane[i]) * g;
                float v;
                if (x >= 1) {
                    v = encodeAbove(x);
                } else {
                    v = tf.ToSrgb(x);
                }
                plane[i] = ToneOf(v, k, c, white);
            }
        }
    });
}

// With default options 50 gives 66, but 20 would need about 3.6 stops, is held to 1.5 and ends
// near 34.9.
double Developer::PredictFaceLstar(double lstar, const DevelopOptions& o) {
    if (std::isnan(lstar) || !o.AutoExposure) return lstar;
    double target = ExposureTarget(lstar, o);
    // Returns early so that an accepted value is not altered by the round trip through linear
    // light.
    if (target == lstar) return lstar;
    double ev = ExposureEv(target, lstar, o.MaxEv);
    return Srgb::Lstar(std::exp2(ev) * Srgb::LinFromLstar(lstar));
}

}  // namespace selvano
