#include "core/retouch/retoucher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/analyze/landmarks.h"
#include "core/base/errors.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/affine.h"
#include "core/imaging/img.h"
#include "core/imaging/mask.h"
#include "core/imaging/par.h"

namespace selvano {

namespace {

constexpr int kIris1 = 468;
constexpr int kIris2 = 473;

std::size_t Area(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

template <std::size_t N>
std::vector<PointF> Outline(const Landmarks& lm, const std::array<int, N>& idx) {
    std::vector<PointF> pts;
    pts.reserve(N);
    for (int i : idx) pts.push_back({lm.X[i], lm.Y[i]});
    return pts;
}

// Every feature outline (eyes, lips, brows) grown by factor into one map.
FloatMap Features(const Landmarks& lm, int w, int h, float factor) {
    FloatMap map(Area(w, h), 0.0f);
    for (const auto& pts : {Outline(lm, MeshRegions::Eye1), Outline(lm, MeshRegions::Eye2), Outline(lm, MeshRegions::Lips),
                            Outline(lm, MeshRegions::Brow1), Outline(lm, MeshRegions::Brow2)})
        Mask::Polygon(w, h, Retoucher::Grow(pts, factor), map);
    return map;
}

FloatMap Box2(std::span<const float> map, int w, int h, int r) {
    FloatMap once = Img::Box(map, w, h, r);
    return Img::Box(once, w, h, r);
}

FloatMap Luma(const Rgb& image) {
    FloatMap y(Area(image.Width, image.Height));
    const float* r = image.R.data();
    const float* g = image.G.data();
    const float* b = image.B.data();
    float* out = y.data();
    const int w = image.Width;
    Par::Rows(image.Height, [=](int first, int last) {
        for (std::size_t i = static_cast<std::size_t>(first) * w, e = static_cast<std::size_t>(last) * w;
             i < e; ++i)
            out[i] = 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
    });
    return y;
}

void CheckImage(const Rgb& image, std::span<const float> map) {
    std::size_t n = Area(image.Width, image.Height);
    if (image.R.size() < n || image.G.size() < n || image.B.size() < n || map.size() < n)
        throw ArgumentError("harita boyutu uyuşmuyor");
}

}  // namespace

std::vector<PointF> Retoucher::Grow(std::span<const PointF> points, float factor) {
    if (points.empty()) return {};
    float sx = 0, sy = 0;
    for (const PointF& p : points) {
        sx += p.X;
        sy += p.Y;
    }
    const float cx = sx / static_cast<float>(points.size());
    const float cy = sy / static_cast<float>(points.size());
    std::vector<PointF> out;
    out.reserve(points.size());
    for (const PointF& p : points) out.push_back({cx + (p.X - cx) * factor, cy + (p.Y - cy) * factor});
    return out;
}

void Retoucher::Apply(Rgb& image, const Landmarks& landmarks, const RetouchParams& params) {
    const bool noSpots = !params.Spots || params.Spots->empty();
    if (params.SkinSmooth <= 0 && params.EyeSharpen <= 0 && params.LipSharpen <= 0 &&
        params.BrowSharpen <= 0 && noSpots)
        return;
    const int W = image.Width;
    const int H = image.Height;
    if (W < 1 || H < 1) return;
    auto [minX, minY, maxX, maxY] = landmarks.Bounds(Landmarks::Mesh);
    const float pad = 0.12f * std::max(maxX - minX, maxY - minY);
    const int x0 = std::clamp(static_cast<int>(minX - pad), 0, W - 1);
    const int y0 = std::clamp(static_cast<int>(minY - pad), 0, H - 1);
    const int x1 = std::clamp(static_cast<int>(maxX + pad), x0 + 1, W);
    const int y1 = std::clamp(static_cast<int>(maxY + pad), y0 + 1, H);
    const int cw = x1 - x0;
    const int ch = y1 - y0;

    Rgb crop(cw, ch);
    const std::array<PixelVector<float>*, 3> full{&image.R, &image.G, &image.B};
    const std::array<PixelVector<float>*, 3> part{&crop.R, &crop.G, &crop.B};
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ch; ++y)
            std::copy_n(full[c]->begin() + static_cast<std::ptrdiff_t>((y0 + y) * static_cast<std::size_t>(W) + x0),
                        cw, part[c]->begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(cw)));

    Landmarks moved = landmarks.Transform(Affine::Translate(-x0, -y0));
    RetouchParams local = params;
    if (params.Spots) {
        std::vector<SpotHeal> spots;
        for (const SpotHeal& s : *params.Spots)
            spots.push_back({s.X - static_cast<float>(x0), s.Y - static_cast<float>(y0), s.Radius});
        local.Spots = MakeList<SpotHeal>(std::move(spots));
    }
    ApplyRoi(crop, moved, local);

    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ch; ++y)
            std::copy_n(part[c]->begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(cw)), cw,
                        full[c]->begin() + static_cast<std::ptrdiff_t>((y0 + y) * static_cast<std::size_t>(W) + x0));
}

void Retoucher::ApplyRoi(Rgb& image, const Landmarks& landmarks, const RetouchParams& params) {
    const float d = landmarks.Dist(kIris1, kIris2);
    if (!(d >= 8)) return;
    const int w = image.Width;
    const int h = image.Height;
    const int f = std::max(1, static_cast<int>(0.04f * d));
    auto feather = [&](const FloatMap& m) { return Box2(m, w, h, 2 * f); };

    if (params.SkinSmooth > 0) {
        FloatMap skin = Mask::Polygon(w, h, Outline(landmarks, MeshRegions::FaceOval));
        Mask::Subtract(skin, Features(landmarks, w, h, 1.35f));
        SmoothLowFrequency(image, feather(skin), std::max(2, static_cast<int>(0.06f * d)),
                           params.SkinSmooth);
    }
    const int s = std::max(1, static_cast<int>(std::nearbyint(0.012f * d)));
    if (params.EyeSharpen > 0) {
        FloatMap eyes(Area(w, h), 0.0f);
        Mask::Polygon(w, h, Grow(Outline(landmarks, MeshRegions::Eye1), 1.5f), eyes);
        Mask::Polygon(w, h, Grow(Outline(landmarks, MeshRegions::Eye2), 1.5f), eyes);
        SharpenLuma(image, feather(eyes), s, params.EyeSharpen);
    }
    if (params.BrowSharpen > 0) {
        FloatMap brows(Area(w, h), 0.0f);
        Mask::Polygon(w, h, Grow(Outline(landmarks, MeshRegions::Brow1), 1.25f), brows);
        Mask::Polygon(w, h, Grow(Outline(landmarks, MeshRegions::Brow2), 1.25f), brows);
        SharpenLuma(image, feather(brows), s, params.BrowSharpen);
    }
    if (params.LipSharpen > 0) {
        FloatMap lips = Mask::Polygon(w, h, Grow(Outline(landmarks, MeshRegions::Lips), 1.15f));
        SharpenLuma(image, feather(lips), s, params.LipSharpen);
    }
    if (params.Spots)
        for (const SpotHeal& spot : *params.Spots) HealSpot(image, spot);
}

void Retoucher::SmoothLowFrequency(Rgb& image, std::span<const float> mask, int radius,
                                   double strength) {
    CheckImage(image, mask);
    const int w = image.Width;
    const int h = image.Height;
    const std::size_t n = Area(w, h);
    const float k0 = static_cast<float>(strength);
    for (PixelVector<float>* plane : {&image.R, &image.G, &image.B}) {
        float* p = plane->data();
        FloatMap m = Img::Box(*plane, w, h, radius);
        FloatMap sq(n);
        for (std::size_t i = 0; i < n; ++i) sq[i] = p[i] * p[i];
        FloatMap m2 = Img::Box(sq, w, h, radius);
        // sq becomes a, m2 becomes b.
        for (std::size_t i = 0; i < n; ++i) {
            float v = m2[i] - m[i] * m[i];
            float a = v / (v + 0.0025f);
            sq[i] = a;
            m2[i] = m[i] - a * m[i];
        }
        FloatMap A = Img::Box(sq, w, h, radius);
        FloatMap Bm = Img::Box(m2, w, h, radius);
        FloatMap fine = Img::Box(*plane, w, h, 1);
        for (std::size_t i = 0; i < n; ++i) {
            float k = mask[i];
            if (!(k > 0)) continue;
            float q = p[i];
            float target = (A[i] * q + Bm[i]) + 0.7f * (q - fine[i]);
            p[i] = std::clamp(q + k * k0 * (target - q), 0.0f, 1.0f);
        }
    }
}

void Retoucher::SharpenLuma(Rgb& image, std::span<const float> mask, int radius, double amount) {
    CheckImage(image, mask);
    const int w = image.Width;
    const int h = image.Height;
    Mask::Extent ext = Mask::Bounds(mask, w, h, 0.01f);
    if (ext.X1 < ext.X0 || ext.Y1 < ext.Y0) return;
    const FloatMap Y = Luma(image);
    const FloatMap Yb = Box2(Y, w, h, radius);
    const float amt = static_cast<float>(amount);
    const int ya = std::max(1, ext.Y0);
    const int yb = std::min(ext.Y1, h - 2);
    const int xa = std::max(1, ext.X0);
    const int xb = std::min(ext.X1, w - 2);
    if (yb < ya || xb < xa) return;
    float* R = image.R.data();
    float* G = image.G.data();
    float* B = image.B.data();
    Par::Rows(yb - ya + 1, [&](int first, int last) {
        for (int y = ya + first; y < ya + last; ++y) {
            for (int x = xa; x <= xb; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                const float k = mask[i];
                if (!(k > 0)) continue;
                const float detail = Y[i] - Yb[i];
                const float t = std::max(0.0f, std::abs(detail) - 0.004f);
                if (t == 0) continue;
                float lo = Y[i], hi = Y[i];
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        float v = Y[i + static_cast<std::ptrdiff_t>(dy) * w + dx];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                const float moved = std::clamp(Y[i] + k * amt * std::copysign(t, detail), lo - 0.01f, hi + 0.01f);
                const float g = moved - Y[i];
                R[i] = std::clamp(R[i] + g, 0.0f, 1.0f);
                G[i] = std::clamp(G[i] + g, 0.0f, 1.0f);
                B[i] = std::clamp(B[i] + g, 0.0f, 1.0f);
            }
        }
    });
}

void Retoucher::HealSpot(Rgb& image, const SpotHeal& spot) {
    const int w = image.Width;
    const int h = image.Height;
    // Anything this far out cannot touch the image (and would overflow int).
    constexpr float far = 1e8f;
    if (w < 1 || h < 1 || !(std::abs(spot.X) < far) || !(std::abs(spot.Y) < far) || !(std::abs(spot.Radius) < far))
        return;
    const int cx = static_cast<int>(spot.X);
    const int cy = static_cast<int>(spot.Y);
    const int r = std::max(1, static_cast<int>(std::ceil(spot.Radius)));
    auto sectorOf = [](int dx, int dy) {
        double a = (std::atan2(static_cast<double>(dy), static_cast<double>(dx)) + std::numbers::pi) /
                   (2 * std::numbers::pi) * 16;
        return static_cast<int>(a) % 16;
    };
    for (PixelVector<float>* plane : {&image.R, &image.G, &image.B}) {
        float* p = plane->data();
        std::array<double, 16> sum{};
        std::array<int, 16> count{};
        for (int y = std::max(0, cy - 2 * r); y <= std::min(h - 1, cy + 2 * r); ++y) {
            for (int x = std::max(0, cx - 2 * r); x <= std::min(w - 1, cx + 2 * r); ++x) {
                const int dx = x - cx;
                const int dy = y - cy;
                const double t = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
                if (t < 1.2 * r || t > 1.8 * r) continue;
                const int s = sectorOf(dx, dy);
                sum[s] += p[static_cast<std::size_t>(y) * w + x];
                ++count[s];
            }
        }
        std::array<double, 16> mean{};
        double ring = 0;
        int filled = 0;
        for (int s = 0; s < 16; ++s) {
            if (count[s] == 0) continue;
            mean[s] = sum[s] / count[s];
            ring += mean[s];
            ++filled;
        }
        if (filled == 0) continue;
        ring /= filled;
        for (int s = 0; s < 16; ++s)
            if (count[s] == 0) mean[s] = ring;
        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y) {
            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x) {
                const int dx = x - cx;
                const int dy = y - cy;
                const double t = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
                if (t > r) continue;
                const double D = t / r;
                const double target = ring * (1 - D) + D * mean[sectorOf(dx, dy)];
                const double E = D < 0.7 ? 1.0 : (1 - D) / 0.3;
                float& v = p[static_cast<std::size_t>(y) * w + x];
                v = static_cast<float>(E * target + (1 - E) * v);
            }
        }
    }
}

void Retoucher::ApplyLook(Rgb& image, std::span<const float> alpha, const Landmarks& landmarks,
                          const RetouchParams& params) {
    if (params.Contrast <= 0 && params.Clarity <= 0 && params.SkinEven <= 0) return;
    const float d = landmarks.Dist(kIris1, kIris2);
    if (!(d >= 8)) return;
    CheckImage(image, alpha);
    const int w = image.Width;
    const int h = image.Height;
    const std::size_t n = Area(w, h);
    const FloatMap Y = Luma(image);
    FloatMap L(n, 0.0f);

    const FloatMap face = Mask::Polygon(w, h, Outline(landmarks, MeshRegions::FaceOval));
    FloatMap skin = face;
    Mask::Subtract(skin, Features(landmarks, w, h, 1.3f));
    const int f = std::max(2, static_cast<int>(0.08f * d));

    if (params.Clarity > 0) {
        const FloatMap softFace = Box2(face, w, h, f);
        const int r = std::max(4, static_cast<int>(0.25f * d));
        const FloatMap Ym = Box2(Y, w, h, r);
        const float clarity = static_cast<float>(params.Clarity);
        Par::Rows(h, [&](int first, int last) {
            for (std::size_t i = static_cast<std::size_t>(first) * w, e = static_cast<std::size_t>(last) * w;
                 i < e; ++i) {
                const float weight = alpha[i] * (1 - softFace[i]);
                if (weight > 0.01f) L[i] += weight * std::clamp(clarity * (Y[i] - Ym[i]), -0.06f, 0.06f);
            }
        });
    }

    if (params.SkinEven > 0) {
        const int r = std::max(4, static_cast<int>(0.35f * d));
        FloatMap ys(n);
        for (std::size_t i = 0; i < n; ++i) ys[i] = Y[i] * skin[i];
        const FloatMap num = Box2(ys, w, h, r);
        const FloatMap den = Box2(skin, w, h, r);
        std::vector<float> samples;
        for (std::size_t i = 0; i < n; i += 3)
            if (skin[i] > 0.5f && den[i] > 0.05f) samples.push_back(num[i] / den[i]);
        if (samples.size() > 50) {
            std::sort(samples.begin(), samples.end());
            const float p = samples[static_cast<std::size_t>(static_cast<double>(samples.size()) * 0.6)];
            const FloatMap softSkin = Box2(skin, w, h, f);
            const float even = static_cast<float>(params.SkinEven);
            for (std::size_t i = 0; i < n; ++i) {
                const float s = softSkin[i];
                if (!(s > 0) || !(den[i] >= 0.05f)) continue;
                const float m = num[i] / den[i];
                if (m < p) L[i] += s * std::min(0.1f, (p - m) * even);
            }
        }
    }

    const float contrast = static_cast<float>(params.Contrast);
    const bool curve = params.Contrast > 0;
    float* R = image.R.data();
    float* G = image.G.data();
    float* B = image.B.data();
    Par::Rows(h, [&](int first, int last) {
        for (std::size_t i = static_cast<std::size_t>(first) * w, e = static_cast<std::size_t>(last) * w;
             i < e; ++i) {
            if (!(alpha[i] > 0)) continue;
            float e2 = std::clamp(Y[i] + L[i], 0.0f, 1.0f);
            if (curve) e2 = e2 + contrast * (e2 * e2 * (3 - 2 * e2) - e2);
            const float g = e2 - Y[i];
            if (g == 0) continue;
            if (Y[i] > 0.02f) {
                const float ratio = e2 / Y[i];
                R[i] = std::clamp(R[i] * ratio, 0.0f, 1.0f);
                G[i] = std::clamp(G[i] * ratio, 0.0f, 1.0f);
                B[i] = std::clamp(B[i] * ratio, 0.0f, 1.0f);
            } else {
                R[i] = std::clamp(R[i] + g, 0.0f, 1.0f);
                G[i] = std::clamp(G[i] + g, 0.0f, 1.0f);
                B[i] = std::clamp(B[i] + g, 0.0f, 1.0f);
            }
        }
    });
}

}  // namespace selvano
