/*
 * Turns landmark outlines into polygon masks, softens them with repeated box means, and uses them
 * to weight per-pixel changes. ApplyLook adjusts contrast, clarity and skin tone over the subject;
 * ApplyRoi smooths the skin and then sharpens eyes, brows and lips. Both work in place, scale
 * their radii by the distance between landmarks 468 and 473, and return early when it is under 8
 * pixels. To compare with the retoucher, the two passes must run in the same order on both sides,
 * since the second reads what the first wrote.
 */
#pragma once

// The straightforward full-size form of the face retouching and the look:
// every map the size of the image, every box mean over the whole map. The
// retoucher must give the same pixels bit for bit.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/analyze/landmarks.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/img.h"
#include "core/imaging/mask.h"
#include "core/retouch/retoucher.h"

namespace selvano::test::reference {

// Widens before multiplying, so the product of two large sides cannot overflow int.
inline std::size_t Area(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

// Keeps the order of idx, because the points are later filled as a polygon and must follow its
// edge. The result is a vector whatever N is, so outlines of different lengths fit in one list.
template <std::size_t N>
std::vector<PointF> Outline(const Landmarks& lm, const std::array<int, N>& idx) {
    std::vector<PointF> pts;
    for (int i : idx) pts.push_back({lm.X[i], lm.Y[i]});
    return pts;
}

// Draws both eyes, the lips and both brows into one map, each outline grown by factor first.
// Callers subtract it from the face oval to get skin.
inline FloatMap Features(const Landmarks& lm, int w, int h, float factor) {
    FloatMap map(Area(w, h), 0.0f);
    for (const auto& pts : {Outline(lm, MeshRegions::Eye1), Outline(lm, MeshRegions::Eye2), Outline(lm, MeshRegions::Lips),
                            Outline(lm, MeshRegions::Brow1), Outline(lm, MeshRegions::Brow2)})
        Mask::Polygon(w, h, Retoucher::Grow(pts, factor), map);
    return map;
}

// The second box mean turns the straight ramp of the first into a smoother falloff, at the price
// of a wider reach.
inline FloatMap Box2(const FloatMap& map, int w, int h, int r) { return Img::Box(Img::Box(map, w, h, r), w, h, r); }

inline FloatMap Luma(const Rgb& image) {
    FloatMap y(Area(image.Width, image.Height));
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 0.2126f * image.R[i] + 0.7152f * image.G[i] + 0.0722f * image.B[i];
    return y;
}

// Edge-preserving smoothing, one colour plane at a time. Each window fits output = a * input + b,
// with a near 0 in flat areas and near 1 across strong edges; the averaged a and b give the
// target, and mask times strength sets how far a pixel moves towards it.
inline void SmoothLowFrequency(Rgb& image, const FloatMap& mask, int radius, double strength) {
    const int w = image.Width, h = image.Height;
    const std::size_t n = Area(w, h);
    const float k0 = static_cast<float>(strength);
    for (PixelVector<float>* plane : {&image.R, &image.G, &image.B}) {
        float* p = plane->data();
        FloatMap m = Img::Box(*plane, w, h, radius);
        FloatMap sq(n);
        for (std::size_t i = 0; i < n; ++i) sq[i] = p[i] * p[i];
        FloatMap m2 = Img::Box(sq, w, h, radius);
        for (std::size_t i = 0; i < n; ++i) {
            float v = m2[i] - m[i] * m[i];
            // A local deviation of 0.05 gives v = 0.0025 and a = 0.5; one of 0.1 gives 0.01 /
            // 0.0125 = 0.8, which keeps far more of the edge.
            float a = v / (v + 0.0025f);
            // The two buffers are reused for a and b. This works because v was already read from
            // m2[i] above.
            sq[i] = a;
            m2[i] = m[i] - a * m[i];
        }
        FloatMap A = Img::Box(sq, w, h, radius);
        FloatMap Bm = Img::Box(m2, w, h, radius);
        // Has to be taken before the loop below, which overwrites the plane in place.
        FloatMap fine = Img::Box(*plane, w, h, 1);
        for (std::size_t i = 0; i < n; ++i) {
            float k = mask[i];
            if (!(k > 0)) continue;
            float q = p[i];
            // Adds back 70 percent of the finest detail, so smoothed skin keeps its grain.
            float target = (A[i] * q + Bm[i]) + 0.7f * (q - fine[i]);
            p[i] = std::clamp(q + k * k0 * (target - q), 0.0f, 1.0f);
        }
    }
}

// Unsharp masking on luma. Y and its blur are computed once before any write, so the result does
// not depend on the order in which pixels are visited.
inline void SharpenLuma(Rgb& image, const FloatMap& mask, int radius, double amount) {
    const int w = image.Width, h = image.Height;
    Mask::Extent ext = Mask::Bounds(mask, w, h, 0.01f);
    // Nothing in the mask reaches 0.01: the extent is empty.
    if (ext.X1 < ext.X0 || ext.Y1 < ext.Y0) return;
    const FloatMap Y = Luma(image);
    const FloatMap Yb = Box2(Y, w, h, radius);
    const float amt = static_cast<float>(amount);
    // Stays one pixel off the image border, because the 3x3 scan below reads all eight neighbours.
    // On an image under 3 pixels wide or high the range is empty.
    const int ya = std::max(1, ext.Y0), yb = std::min(ext.Y1, h - 2);
    const int xa = std::max(1, ext.X0), xb = std::min(ext.X1, w - 2);
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const float k = mask[i];
            if (!(k > 0)) continue;
            const float detail = Y[i] - Yb[i];
            // Detail up to 0.004 counts as noise and is dropped; larger detail is reduced by that
            // amount, so the effect sets in without a jump.
            const float t = std::max(0.0f, std::abs(detail) - 0.004f);
            if (t == 0) continue;
            float lo = Y[i], hi = Y[i];
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    float v = Y[i + static_cast<std::ptrdiff_t>(dy) * w + dx];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            // With k = 1, amt = 2.5 and detail = 0.024, t is 0.02 and luma should rise by 0.05,
            // but it may pass the brightest neighbour by no more than 0.01. This holds back halos.
            const float moved = std::clamp(Y[i] + k * amt * std::copysign(t, detail), lo - 0.01f, hi + 0.01f);
            const float g = moved - Y[i];
            // Adding the same step to the three channels keeps their differences until one of them
            // clips.
            image.R[i] = std::clamp(image.R[i] + g, 0.0f, 1.0f);
            image.G[i] = std::clamp(image.G[i] + g, 0.0f, 1.0f);
            image.B[i] = std::clamp(image.B[i] + g, 0.0f, 1.0f);
        }
}

// ApplyRoi without the spots.
inline void ApplyRoi(Rgb& image, const Landmarks& lm, const RetouchParams& params) {
    const float d = lm.Dist(468, 473);
    // Written as a negation so that a NaN distance also returns.
    if (!(d >= 8)) return;
    const int w = image.Width, h = image.Height;
    // Radii follow face size. For d = 160, f is 6, the feather radius 12 and the skin radius 9.
    const int f = std::max(1, static_cast<int>(0.04f * d));
    auto feather = [&](const FloatMap& m) { return Box2(m, w, h, 2 * f); };
    if (params.SkinSmooth > 0) {
        FloatMap skin = Mask::Polygon(w, h, Outline(lm, MeshRegions::FaceOval));
        // Cuts the features out of the skin so that smoothing does not blur them; the factor 1.35
        // leaves a margin for the feather.
        Mask::Subtract(skin, Features(lm, w, h, 1.35f));
        SmoothLowFrequency(image, feather(skin), std::max(2, static_cast<int>(0.06f * d)), params.SkinSmooth);
    }
    // Rounds to nearest, unlike the truncated radii: 0.012 * 160 = 1.92 gives 2, not 1.
    const int s = std::max(1, static_cast<int>(std::nearbyint(0.012f * d)));
    if (params.EyeSharpen > 0) {
        // Both eyes share one mask and one sharpening call, which reads the image after smoothing.
        FloatMap eyes(Area(w, h), 0.0f);
        Mask::Polygon(w, h, Retoucher::Grow(Outline(lm, MeshRegions::Eye1), 1.5f), eyes);
        Mask::Polygon(w, h, Retoucher::Grow(Outline(lm, MeshRegions::Eye2), 1.5f), eyes);
        SharpenLuma(image, feather(eyes), s, params.EyeSharpen);
    }
    if (params.BrowSharpen > 0) {
        FloatMap brows(Area(w, h), 0.0f);
        Mask::Polygon(w, h, Retoucher::Grow(Outline(lm, MeshRegions::Brow1), 1.25f), brows);
        Mask::Polygon(w, h, Retoucher::Grow(Outline(lm, MeshRegions::Brow2), 1.25f), brows);
        SharpenLuma(image, feather(brows), s, params.BrowSharpen);
    }
    if (params.LipSharpen > 0) {
        FloatMap lips = Mask::Polygon(w, h, Retoucher::Grow(Outline(lm, MeshRegions::Lips), 1.15f));
        SharpenLuma(image, feather(lips), s, params.LipSharpen);
    }
}

// Clarity and skin evening add their luma offsets to L, both computed from the untouched Y.
// Contrast then bends Y + L, and the image is written once, in the last loop.
inline void ApplyLook(Rgb& image, const FloatMap& alpha, const Landmarks& lm, const RetouchParams& params) {
    if (params.Contrast <= 0 && params.Clarity <= 0 && params.SkinEven <= 0) return;
    const float d = lm.Dist(468, 473);
    if (!(d >= 8)) return;
    const int w = image.Width, h = image.Height;
    const std::size_t n = Area(w, h);
    const FloatMap Y = Luma(image);
    FloatMap L(n, 0.0f);
    const FloatMap face = Mask::Polygon(w, h, Outline(lm, MeshRegions::FaceOval));
    FloatMap skin = face;
    Mask::Subtract(skin, Features(lm, w, h, 1.3f));
    const int f = std::max(2, static_cast<int>(0.08f * d));
    if (params.Clarity > 0) {
        const FloatMap softFace = Box2(face, w, h, f);
        const FloatMap Ym = Box2(Y, w, h, std::max(4, static_cast<int>(0.25f * d)));
        const float clarity = static_cast<float>(params.Clarity);
        for (std::size_t i = 0; i < n; ++i) {
            // Subject but not face: the weight fades to 0 across the feathered oval.
            const float weight = alpha[i] * (1 - softFace[i]);
            if (weight > 0.01f) L[i] += weight * std::clamp(clarity * (Y[i] - Ym[i]), -0.06f, 0.06f);
        }
    }
    if (params.SkinEven > 0) {
        const int r = std::max(4, static_cast<int>(0.35f * d));
        FloatMap ys(n);
        // Weighting luma by skin and dividing by the equally blurred mask gives a mean over skin
        // pixels, so hair or backdrop in the window does not pull it down.
        for (std::size_t i = 0; i < n; ++i) ys[i] = Y[i] * skin[i];
        const FloatMap num = Box2(ys, w, h, r);
        const FloatMap den = Box2(skin, w, h, r);
        std::vector<float> samples;
        for (std::size_t i = 0; i < n; i += 3)
            if (skin[i] > 0.5f && den[i] > 0.05f) samples.push_back(num[i] / den[i]);
        if (samples.size() > 50) {
            std::sort(samples.begin(), samples.end());
            // The reference is the 60th percentile of the local skin means: 100 sorted samples
            // give index 60. The factor is below 1, so the index stays in range.
            const float p = samples[static_cast<std::size_t>(static_cast<double>(samples.size()) * 0.6)];
            const FloatMap softSkin = Box2(skin, w, h, f);
            const float even = static_cast<float>(params.SkinEven);
            for (std::size_t i = 0; i < n; ++i) {
                const float s = softSkin[i];
                // Without enough skin in the window the quotient would be unstable, or 0 / 0.
                if (!(s > 0) || !(den[i] >= 0.05f)) continue;
                const float m = num[i] / den[i];
                // Brightens and never darkens. A mean 0.1 under the reference at strength 0.35
                // gains 0.035, times the feather s.
                if (m < p) L[i] += s * std::min(0.1f, (p - m) * even);
            }
        }
    }
    const float contrast = static_cast<float>(params.Contrast);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(alpha[i] > 0)) continue;
        float e2 = std::clamp(Y[i] + L[i], 0.0f, 1.0f);
        if (params.Contrast > 0) e2 = e2 + contrast * (e2 * e2 * (3 - 2 * e2) - e2);
        const float g = e2 - Y[i];
        if (g == 0) continue;
        // Scaling keeps the hue, but near black the ratio explodes: luma 0.001 raised to 0.05
        // would mean a factor of 50. There the difference is added instead.
        if (Y[i] > 0.02f) {
            const float ratio = e2 / Y[i];
            image.R[i] = std::clamp(image.R[i] * ratio, 0.0f, 1.0f);
            image.G[i] = std::clamp(image.G[i] * ratio, 0.0f, 1.0f);
            image.B[i] = std::clamp(image.B[i] * ratio, 0.0f, 1.0f);
        } else {
            image.R[i] = std::clamp(image.R[i] + g, 0.0f, 1.0f);
            image.G[i] = std::clamp(image.G[i] + g, 0.0f, 1.0f);
            image.B[i] = std::clamp(image.B[i] + g, 0.0f, 1.0f);
        }
    }
}

}  // namespace selvano::test::reference
