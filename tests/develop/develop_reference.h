/*
 * Decides the development of a portrait from the colours of its skin and backdrop. One sampling
 * pass sorts linear pixels into skin, highlights and backdrop. From these come the white balance
 * gains and then the exposure, which is measured on the balanced skin and so has to follow. The
 * result is compared with Developer::Estimate for equality, so even the places where values are
 * rounded to float matter here.
 */
#pragma once

// The straightforward form of Developer::Estimate: full-size region maps,
// one serial pass over the samples and the grey world. Estimate must decide
// exactly the same.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/analyze/landmarks.h"
#include "core/base/errors.h"
#include "core/develop/develop_params.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/mask.h"
#include "core/imaging/srgb.h"
#include "core/master/round_dec.h"

namespace selvano::test::reference {

template <std::size_t N>
std::vector<PointF> Outline(const Landmarks& lm, const std::array<int, N>& indices) {
    std::vector<PointF> pts;
    for (int i : indices) pts.push_back({lm.X[i], lm.Y[i]});
    return pts;
}

// std::clamp is undefined for lo > hi, so a negative limit must throw first: maxEv = -1 would ask
// for 1 .. -1.
inline float ClampChecked(float v, float lo, float hi) {
    if (lo > hi) throw ArgumentError("development limit is negative");
    return std::clamp(v, lo, hi);
}

inline double ClampChecked(double v, double lo, double hi) {
    if (lo > hi) throw ArgumentError("development limit is negative");
    return std::clamp(v, lo, hi);
}

// Returns l0 itself when no change is wanted; Estimate tests for exactly that value. The max keeps
// a lift setting below the minimum from leaving the face too dark.
inline double ExposureTarget(double l0, const DevelopOptions& o) {
    if (l0 < o.FaceLstarMin) return std::max(o.FaceLstarMin, o.FaceLstarLift);
    if (l0 > o.FaceLstarMax) return o.FaceLstarMax;
    return l0;
}

inline double ExposureEv(double target, double l0, double maxEv) {
    // One stop doubles linear light, hence log2 of the ratio: L* 55 to 66 is about 0.62. The floor
    // keeps a black face from dividing by zero.
    double ev = std::log2(Srgb::LinFromLstar(target) / std::max(0.000001, Srgb::LinFromLstar(l0)));
    return ClampChecked(ev, -maxEv, maxEv);
}


inline DevelopParams Estimate(const Rgb& image, const Landmarks& lm, const FloatMap* valid,
                              const DevelopOptions& o) {
    const int w = image.Width;
    const int h = image.Height;

    FloatMap face = Mask::Polygon(w, h, Outline(lm, MeshRegions::FaceOval));
    FloatMap features(static_cast<std::size_t>(w) * h, 0.0f);
    Mask::Polygon(w, h, Outline(lm, MeshRegions::Eye1), features);
    Mask::Polygon(w, h, Outline(lm, MeshRegions::Eye2), features);
    Mask::Polygon(w, h, Outline(lm, MeshRegions::Lips), features);
    Mask::Polygon(w, h, Outline(lm, MeshRegions::Brow1), features);
    Mask::Polygon(w, h, Outline(lm, MeshRegions::Brow2), features);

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
    // For a mesh box of 120 x 160 starting at y = 170, the top line is 170 - 72 = 98 and the side
    // distance from the middle is 194.4.
    const float topLine = minY - 0.45f * fh;
    const float cx = (minX + maxX) * 0.5f;
    const float side = (0.9f * fw) * 1.8f;

    // Aims at roughly 200000 samples: 1200 x 1600 gives sqrt(9.6), cut to a step of 3. Small
    // images would give 0, hence the max.
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(w) * h / 200000.0)));
    double skin[3] = {0, 0, 0};
    long skinCount = 0;
    std::vector<float> highlights;
    std::vector<float> bg[3];
    for (int y = 0; y < h; y += step) {
        for (int x = 0; x < w; x += step) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (valid && (*valid)[i] < 1) continue;
            float r = Srgb::ToLinear(image.R[i]);
            float g = Srgb::ToLinear(image.G[i]);
            float b = Srgb::ToLinear(image.B[i]);
            if (face[i] > 0 && features[i] == 0) {
                skin[0] += r;
                skin[1] += g;
                skin[2] += b;
                ++skinCount;
                highlights.push_back(std::max({r, g, b}));
            } else if (y < topLine || (y < maxY && std::abs(x - cx) > side)) {
                // Backdrop lies above the head or far beside it, and beside it no lower than the
                // mesh. Eyes, lips and brows are inside the mesh box, so they count nowhere.
                bg[0].push_back(r);
                bg[1].push_back(g);
                bg[2].push_back(b);
            }
        }
    }

    double highlight = 0;
    // With 21 samples the index is 19, the second brightest. Fewer leave highlight at 0, which
    // switches off the cap on the lift below.
    if (highlights.size() >= 21) {
        std::sort(highlights.begin(), highlights.end());
        highlight = highlights[static_cast<std::size_t>(static_cast<double>(highlights.size()) * 0.95)];
    }
    std::array<double, 3> skinMean{0.3, 0.25, 0.2};
    if (skinCount > 0) {
        for (int c = 0; c < 3; ++c) skinMean[c] = skin[c] / static_cast<double>(skinCount);
    }
    std::optional<std::array<double, 3>> backdrop;
    if (bg[0].size() > 200) backdrop = std::array<double, 3>{Developer::Median(bg[0]), Developer::Median(bg[1]), Developer::Median(bg[2])};

    float gainR = 1, gainB = 1;
    std::string wbMode = "none";
    if (o.AutoWb) {
        double mean = 0;
        std::array<double, 3> ref{};
        if (backdrop && Developer::Chroma(*backdrop) < 0.25 && Developer::Luma(*backdrop) > 0.05) {
            ref = *backdrop;
            wbMode = "backdrop";
        } else {
            const std::size_t n = static_cast<std::size_t>(w) * h;
            // Walks flat indices of the whole image, face and invalid pixels included. The sums
            // stay undivided because only ratios between channels are used.
            const std::size_t stride = static_cast<std::size_t>(7) * step;
            for (std::size_t i = 0; i < n; i += stride) {
                ref[0] += Srgb::ToLinear(image.R[i]);
                ref[1] += Srgb::ToLinear(image.G[i]);
                ref[2] += Srgb::ToLinear(image.B[i]);
            }
            wbMode = "grey-world";
        }
        mean = (ref[0] + ref[1] + ref[2]) / 3;
        // Dividing by the green gain leaves green at 1: a reference of 0.40 red against 0.42 green
        // gives a red gain of 1.05.
        float fr = static_cast<float>(mean / ref[0]);
        float fg = static_cast<float>(mean / ref[1]);
        float fb = static_cast<float>(mean / ref[2]);
        float candR = fr / fg;
        float candB = fb / fg;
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
        // Skin must be at least as red as green, and green not much below blue. Otherwise both
        // gains go halfway to 1, as from 1.05 to 1.025; gains already at 1 stay, but the mode
        // still gets the suffix.
        if (!(r >= g && g >= 0.95 * b)) {
            gainR = (gainR + 1) * 0.5f;
            gainB = (gainB + 1) * 0.5f;
            wbMode += "+skin-limited";
        }
    }

    const std::array<double, 3> balanced{gainR * skinMean[0], skinMean[1], gainB * skinMean[2]};
    const double l0 = Srgb::Lstar(Developer::Luma(balanced));

    double ev = 0;
    std::string exposureMode = "none";
    if (o.AutoExposure && skinCount > 0) {
        double target = ExposureTarget(l0, o);
        if (target != l0) {
            ev = ExposureEv(target, l0, o.MaxEv);
            // Caps a lift where the highlight, taken before the gains, would pass 1.15: 0.9 allows
            // about 0.35 stops, 1.2 none. The mode is face-lstar even if nothing is left.
            if (ev > 0 && highlight > 0) ev = std::min(ev, std::max(0.0, std::log2(1.15 / highlight)));
            exposureMode = "face-lstar";
        }
    }
    const double l1 = Srgb::Lstar(std::exp2(ev) * Developer::Luma(balanced));

    DevelopParams p;
    p.GainR = gainR;
    p.GainG = 1;
    p.GainB = gainB;
    p.ExposureEv = ev;
    p.Contrast = o.Contrast;
    p.HighlightShoulder = 0.8;
    p.WbMode = wbMode;
    p.ExposureMode = exposureMode;
    p.FaceLstarBefore = RoundDec(l0, 2);
    p.FaceLstarAfter = RoundDec(l1, 2);
    if (backdrop) {
        std::vector<double> rgb;
        for (double v : *backdrop) rgb.push_back(RoundDec(Srgb::ToSrgb(static_cast<float>(v)), 4));
        p.BackgroundRgb = std::move(rgb);
    }
    return p;
}

}  // namespace selvano::test::reference
