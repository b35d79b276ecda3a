#include "core/retouch/retoucher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/analyze/landmarks.h"
#include "core/base/errors.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/affine.h"
#include "core/imaging/img.h"
#include "core/imaging/mask.h"
#include "core/imaging/par.h"
#include "core/retouch/box_sweep.h"

namespace selvano {

namespace {

using retouch::BoxSweep;
using retouch::PaddedPlanes;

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

using Window = Mask::Window;

// Floats straight from the pixel allocator, not cleared: each is written
// before it is read, and the row workers touch the pages first.
class Floats {
public:
    Floats() = default;
    explicit Floats(std::size_t n) : n_(n), p_(n > 0 ? PixelAllocator<float>().allocate(n) : nullptr) {}
    Floats(Floats&& o) noexcept : n_(std::exchange(o.n_, 0)), p_(std::exchange(o.p_, nullptr)) {}
    Floats& operator=(Floats&& o) noexcept {
        std::swap(n_, o.n_);
        std::swap(p_, o.p_);
        return *this;
    }
    ~Floats() {
        if (p_ != nullptr) PixelAllocator<float>().deallocate(p_, n_);
    }

    float* data() { return p_; }
    const float* data() const { return p_; }
    std::size_t size() const { return n_; }
    float& operator[](std::size_t i) { return p_[i]; }
    float operator[](std::size_t i) const { return p_[i]; }
    operator std::span<float>() { return {p_, n_}; }
    operator std::span<const float>() const { return {p_, n_}; }

private:
    std::size_t n_ = 0;
    float* p_ = nullptr;
};

// Every feature outline (eyes, lips, brows) grown by factor into one map of
// the window.
FloatMap Features(const Landmarks& lm, const Window& win, float factor) {
    FloatMap map(Area(win.W, win.H), 0.0f);
    for (const auto& pts : {Outline(lm, MeshRegions::Eye1), Outline(lm, MeshRegions::Eye2), Outline(lm, MeshRegions::Lips),
                            Outline(lm, MeshRegions::Brow1), Outline(lm, MeshRegions::Brow2)})
        Mask::Polygon(win, Retoucher::Grow(pts, factor), map);
    return map;
}

// The smallest window holding every given one; empty ones are left out.
Window Union(std::initializer_list<Window> windows) {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool any = false;
    for (const Window& w : windows) {
        if (w.W <= 0 || w.H <= 0) continue;
        x0 = any ? std::min(x0, w.X) : w.X;
        y0 = any ? std::min(y0, w.Y) : w.Y;
        x1 = any ? std::max(x1, w.X + w.W - 1) : w.X + w.W - 1;
        y1 = any ? std::max(y1, w.Y + w.H - 1) : w.Y + w.H - 1;
        any = true;
    }
    if (!any) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Two box passes, the second in place.
Floats Box2(std::span<const float> map, int w, int h, int r) {
    Floats out(Area(w, h));
    Floats across(r > 0 ? Area(w, h) : 0);
    Img::Box(map, w, h, r, out, across);
    Img::Box(out, w, h, r, out, across);
    return out;
}

// Two box passes of radius r over K planes of a w x h map, the second over
// the first's means, each plane as Box2 gives it; rows(y, cols, buf) gives
// the input as for BoxSweep. Only rows below rowsTo and columns below colsTo
// of the result are set.
template <int K, typename RowsFn>
std::array<Floats, K> Box2Planes(const RowsFn& rows, int w, int h, int r, int rowsTo, int colsTo) {
    const std::size_t n = Area(w, h);
    Floats first(K * n);
    Floats across(K * n);
    BoxSweep<K>(
        rows, w, h, r, across,
        [&](int i, int c0, int c1, const float* means) {
            const int m = c1 - c0;
            float* out = first.data() + (static_cast<std::size_t>(i) * w + c0) * K;
            for (int k = 0; k < K; ++k)
                for (int j = 0; j < m; ++j) out[j * K + k] = means[k * m + j];
        },
        std::min(h, rowsTo + r), std::min(w, colsTo + r));
    std::array<Floats, K> out;
    for (Floats& o : out) o = Floats(n);
    BoxSweep<K>(
        [&](int y, int cols, float* buf) {
            const float* src = first.data() + static_cast<std::size_t>(y) * w * K;
            for (int x = 0; x < cols; ++x)
                for (int k = 0; k < K; ++k) buf[x * PaddedPlanes<K> + k] = src[x * K + k];
        },
        w, h, r, across,
        [&](int i, int c0, int c1, const float* means) {
            const std::size_t m = static_cast<std::size_t>(c1 - c0);
            for (int k = 0; k < K; ++k)
                std::copy_n(means + k * m, m, out[k].data() + static_cast<std::size_t>(i) * w + c0);
        },
        rowsTo, colsTo);
    return out;
}

float LumaAt(const float* r, const float* g, const float* b, std::size_t i) {
    return 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
}

// Luma of the window of image, as a win.W x win.H map.
Floats Luma(const Rgb& image, const Window& win) {
    Floats y(Area(win.W, win.H));
    const float* r = image.R.data();
    const float* g = image.G.data();
    const float* b = image.B.data();
    float* out = y.data();
    const std::size_t w = static_cast<std::size_t>(image.Width);
    Par::Rows(win.H, [=](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::size_t from = (static_cast<std::size_t>(win.Y) + y) * w + win.X;
            float* row = out + static_cast<std::size_t>(y) * win.W;
            for (int x = 0; x < win.W; ++x) row[x] = LumaAt(r, g, b, from + x);
        }
    });
    return y;
}


// True when every luma of image lies in [2^-16, 1]. Box means of such values
// stay in that range, so every running sum of a box pass of radius up to
// 4096 is exact in double: the mean of a window is then the same whichever
// map it is computed on.
bool ExactBoxLuma(const Rgb& image, int radius) {
    if (radius > 4096) return false;
    const float lo = std::ldexp(1.0f, -16);
    const float* r = image.R.data();
    const float* g = image.G.data();
    const float* b = image.B.data();
    const std::size_t w = static_cast<std::size_t>(image.Width);
    std::atomic<bool> exact{true};
    Par::Rows(image.Height, [&](int first, int last) {
        // A row at a time, until any worker has found a value out of range.
        for (int y = first; y < last && exact.load(std::memory_order_relaxed); ++y) {
            bool ok = true;
            for (std::size_t i = y * w, e = (y + 1) * w; i < e; ++i) {
                const float v = LumaAt(r, g, b, i);
                ok &= v >= lo && v <= 1.0f;
            }
            if (!ok) exact.store(false, std::memory_order_relaxed);
        }
    });
    return exact;
}

// Luma sharpening where the window's mask is above 0; mask is win.W x win.H
// and zero outside the window is implied.
void SharpenIn(Rgb& image, std::span<const float> mask, const Window& win, int radius, double amount) {
    const int w = image.Width;
    const int h = image.Height;
    Mask::Extent ext = Mask::Bounds(mask, win.W, win.H, 0.01f);
    if (ext.X1 < ext.X0 || ext.Y1 < ext.Y0) return;
    const int ya = std::max(1, win.Y + ext.Y0);
    const int yb = std::min(win.Y + ext.Y1, h - 2);
    const int xa = std::max(1, win.X + ext.X0);
    const int xb = std::min(win.X + ext.X1, w - 2);
    if (yb < ya || xb < xa) return;
    // Y and its box mean are only read around the loop's rectangle: a margin
    // of two radii gives the same means there as on the whole image when the
    // sums are exact, else the whole image is used.
    Window part{0, 0, w, h};
    if (ExactBoxLuma(image, radius)) {
        const int m = std::max(1, 2 * radius);
        const int x0 = std::max(0, xa - m), y0 = std::max(0, ya - m);
        part = {x0, y0, std::min(w - 1, xb + m) - x0 + 1, std::min(h - 1, yb + m) - y0 + 1};
    }
    const Floats Y = Luma(image, part);
    const int pw = part.W;
    // Its mean is read on the loop's rectangle only.
    const std::array<Floats, 1> means = Box2Planes<1>(
        [&](int y, int cols, float* buf) {
            const float* row = Y.data() + static_cast<std::size_t>(y) * pw;
            for (int x = 0; x < cols; ++x) buf[2 * x] = row[x];
        },
        part.W, part.H, radius, yb - part.Y + 1, xb - part.X + 1);
    const Floats& Yb = means[0];
    const float amt = static_cast<float>(amount);
    float* R = image.R.data();
    float* G = image.G.data();
    float* B = image.B.data();
    Par::Rows(yb - ya + 1, [&](int first, int last) {
        for (int y = ya + first; y < ya + last; ++y) {
            for (int x = xa; x <= xb; ++x) {
                const float k = mask[static_cast<std::size_t>(y - win.Y) * win.W + (x - win.X)];
                if (!(k > 0)) continue;
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                const std::size_t j = static_cast<std::size_t>(y - part.Y) * pw + (x - part.X);
                const float detail = Y[j] - Yb[j];
                const float t = std::max(0.0f, std::abs(detail) - 0.004f);
                if (t == 0) continue;
                float lo = Y[j], hi = Y[j];
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        float v = Y[j + static_cast<std::ptrdiff_t>(dy) * pw + dx];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                const float moved = std::clamp(Y[j] + k * amt * std::copysign(t, detail), lo - 0.01f, hi + 0.01f);
                const float g = moved - Y[j];
                R[i] = std::clamp(R[i] + g, 0.0f, 1.0f);
                G[i] = std::clamp(G[i] + g, 0.0f, 1.0f);
                B[i] = std::clamp(B[i] + g, 0.0f, 1.0f);
            }
        }
    });
}

// Sharpening of the outlines, each grown by factor, feathered by two box
// passes of radius 2f. The masks are drawn on a window padded by twice the
// feather's total radius: 0/1 maps have exact box sums, so the window's
// feathered mask equals the full one and is zero beyond it.
void SharpenRegion(Rgb& image, std::initializer_list<std::vector<PointF>> outlines, float factor, int f,
                   int radius, double amount) {
    const int pad = 2 * (4 * f);
    std::vector<std::vector<PointF>> grown;
    Window win;
    for (const std::vector<PointF>& pts : outlines) {
        grown.push_back(Retoucher::Grow(pts, factor));
        win = Union({win, Mask::Reach(image.Width, image.Height, grown.back(), pad)});
    }
    if (win.W <= 0 || win.H <= 0) return;
    FloatMap mask(Area(win.W, win.H), 0.0f);
    for (const std::vector<PointF>& pts : grown) Mask::Polygon(win, pts, mask);
    SharpenIn(image, Box2(mask, win.W, win.H, 2 * f), win, radius, amount);
}

// The look's last step on the pixels of one row: clarity and skin evening
// add into a lift of 0 in that order, then the pixel is written once.
// Everything it reads is held by value, so that the image's stores cannot be
// taken to change it.
struct Lift {
    float* R;
    float* G;
    float* B;
    const float* Alpha;
    const float* SoftFace;
    const float* SoftSkin;
    const float* Num;
    const float* Den;
    int W;
    Window Near;
    Window Win;
    float Clarity;
    float Even;
    float Contrast;
    float P;
    bool Curve;
    bool Evening;

    // Pixels x0..x1-1 of row y; ym holds clarity's means of those columns
    // (null without clarity).
    void Row(int y, int x0, int x1, const float* ym) const {
        if (y < Near.Y || y >= Near.Y + Near.H) {
            Run<false>(y, x0, x1, ym, x0);
            return;
        }
        const int n0 = std::clamp(Near.X, x0, x1);
        const int n1 = std::clamp(Near.X + Near.W, n0, x1);
        Run<false>(y, x0, n0, ym, x0);
        Run<true>(y, n0, n1, ym, x0);
        Run<false>(y, n1, x1, ym, x0);
    }

    // Columns a..b-1, all inside near or all outside; ym starts at column
    // ymX.
    template <bool InNear>
    void Run(int y, int a, int b, const float* ym, int ymX) const {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        const std::ptrdiff_t nearRow = InNear ? static_cast<std::ptrdiff_t>(y - Near.Y) * Near.W - Near.X : 0;
        const std::ptrdiff_t winRow = InNear ? static_cast<std::ptrdiff_t>(y - Win.Y) * Win.W - Win.X : 0;
        for (int x = a; x < b; ++x) {
            const std::size_t i = row + x;
            if (!(Alpha[i] > 0)) continue;
            const float Y = LumaAt(R, G, B, i);
            float lift = 0.0f;
            if (ym != nullptr) {
                const float weight = Alpha[i] * (1 - (InNear ? SoftFace[nearRow + x] : 0.0f));
                if (weight > 0.01f) lift += weight * std::clamp(Clarity * (Y - ym[x - ymX]), -0.06f, 0.06f);
            }
            if (InNear && Evening) {
                const float s = SoftSkin[nearRow + x];
                const std::ptrdiff_t k = winRow + x;
                if (s > 0 && Den[k] >= 0.05f) {
                    const float m = Num[k] / Den[k];
                    if (m < P) lift += s * std::min(0.1f, (P - m) * Even);
                }
            }
            float e2 = std::clamp(Y + lift, 0.0f, 1.0f);
            if (Curve) e2 = e2 + Contrast * (e2 * e2 * (3 - 2 * e2) - e2);
            const float g = e2 - Y;
            if (g == 0) continue;
            if (Y > 0.02f) {
                const float ratio = e2 / Y;
                R[i] = std::clamp(R[i] * ratio, 0.0f, 1.0f);
                G[i] = std::clamp(G[i] * ratio, 0.0f, 1.0f);
                B[i] = std::clamp(B[i] * ratio, 0.0f, 1.0f);
            } else {
                R[i] = std::clamp(R[i] + g, 0.0f, 1.0f);
                G[i] = std::clamp(G[i] + g, 0.0f, 1.0f);
                B[i] = std::clamp(B[i] + g, 0.0f, 1.0f);
            }
        }
    }
};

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
    Par::Rows(ch, [&](int first, int last) {
        for (int c = 0; c < 3; ++c)
            for (int y = first; y < last; ++y)
                std::copy_n(full[c]->begin() + static_cast<std::ptrdiff_t>((y0 + y) * static_cast<std::size_t>(W) + x0),
                            cw, part[c]->begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(cw)));
    });

    Landmarks moved = landmarks.Transform(Affine::Translate(-x0, -y0));
    RetouchParams local = params;
    if (params.Spots) {
        std::vector<SpotHeal> spots;
        for (const SpotHeal& s : *params.Spots)
            spots.push_back({s.X - static_cast<float>(x0), s.Y - static_cast<float>(y0), s.Radius});
        local.Spots = MakeList<SpotHeal>(std::move(spots));
    }
    ApplyRoi(crop, moved, local);

    Par::Rows(ch, [&](int first, int last) {
        for (int c = 0; c < 3; ++c)
            for (int y = first; y < last; ++y)
                std::copy_n(part[c]->begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(cw)), cw,
                            full[c]->begin() + static_cast<std::ptrdiff_t>((y0 + y) * static_cast<std::size_t>(W) + x0));
    });
}

void Retoucher::ApplyRoi(Rgb& image, const Landmarks& landmarks, const RetouchParams& params) {
    const float d = landmarks.Dist(kIris1, kIris2);
    if (!(d >= 8)) return;
    const int w = image.Width;
    const int h = image.Height;
    const int f = std::max(1, static_cast<int>(0.04f * d));

    if (params.SkinSmooth > 0) {
        FloatMap skin = Mask::Polygon(w, h, Outline(landmarks, MeshRegions::FaceOval));
        Mask::Subtract(skin, Features(landmarks, Window{0, 0, w, h}, 1.35f));
        SmoothLowFrequency(image, Box2(skin, w, h, 2 * f), std::max(2, static_cast<int>(0.06f * d)),
                           params.SkinSmooth);
    }
    const int s = std::max(1, static_cast<int>(std::nearbyint(0.012f * d)));
    if (params.EyeSharpen > 0)
        SharpenRegion(image, {Outline(landmarks, MeshRegions::Eye1), Outline(landmarks, MeshRegions::Eye2)}, 1.5f,
                      f, s, params.EyeSharpen);
    if (params.BrowSharpen > 0)
        SharpenRegion(image, {Outline(landmarks, MeshRegions::Brow1), Outline(landmarks, MeshRegions::Brow2)},
                      1.25f, f, s, params.BrowSharpen);
    if (params.LipSharpen > 0)
        SharpenRegion(image, {Outline(landmarks, MeshRegions::Lips)}, 1.15f, f, s, params.LipSharpen);
    if (params.Spots)
        for (const SpotHeal& spot : *params.Spots) HealSpot(image, spot);
}

void Retoucher::SmoothLowFrequency(Rgb& image, std::span<const float> mask, int radius,
                                   double strength) {
    CheckImage(image, mask);
    if (radius < 0) throw ArgumentError("negative radius");
    const int w = image.Width;
    const int h = image.Height;
    const float k0 = static_cast<float>(strength);
    // Only pixels where mask > 0 change; the means are worked out up to the
    // last such row and column.
    const Mask::Extent ext = Mask::Bounds(mask, w, h, 0.0f);
    if (ext.Y1 < ext.Y0) return;
    const int rowsTo = ext.Y1 + 1;
    const int colsTo = ext.X1 + 1;
    const int abRows = std::min(h, rowsTo + radius);
    const int abCols = std::min(w, colsTo + radius);
    const std::size_t stride = static_cast<std::size_t>(w);

    // Per plane three sweeps: the means of p and p * p give a and b
    // (interleaved per pixel), the 3 x 3 mean of p is kept, and the means of
    // a and b are applied as they come. The maps serve all three planes.
    Floats ab(2 * stride * abRows);
    Floats across(2 * Area(w, h));
    Floats fine(stride * rowsTo);
    for (PixelVector<float>* plane : {&image.R, &image.G, &image.B}) {
        float* p = plane->data();
        BoxSweep<2>(
            [&](int y, int cols, float* buf) {
                const float* row = p + static_cast<std::size_t>(y) * stride;
                for (int x = 0; x < cols; ++x) {
                    buf[2 * x] = row[x];
                    buf[2 * x + 1] = row[x] * row[x];
                }
            },
            w, h, radius, across,
            [&](int i, int c0, int c1, const float* means) {
                const int m = c1 - c0;
                const float* mean2 = means + m;
                float* out = ab.data() + (static_cast<std::size_t>(i) * stride + c0) * 2;
                for (int j = 0; j < m; ++j) {
                    const float v = mean2[j] - means[j] * means[j];
                    const float a = v / (v + 0.0025f);
                    out[2 * j] = a;
                    out[2 * j + 1] = means[j] - a * means[j];
                }
            },
            abRows, abCols);
        BoxSweep<1>(
            [&](int y, int cols, float* buf) {
                const float* row = p + static_cast<std::size_t>(y) * stride;
                for (int x = 0; x < cols; ++x) buf[2 * x] = row[x];
            },
            w, h, 1, across,
            [&](int i, int c0, int c1, const float* means) {
                std::copy_n(means, c1 - c0, fine.data() + static_cast<std::size_t>(i) * stride + c0);
            },
            rowsTo, colsTo);
        BoxSweep<2>(
            [&](int y, int cols, float* buf) {
                std::copy_n(ab.data() + static_cast<std::size_t>(y) * stride * 2, static_cast<std::size_t>(cols) * 2,
                            buf);
            },
            w, h, radius, across,
            [&](int i, int c0, int c1, const float* means) {
                if (i < ext.Y0) return;
                const int m = c1 - c0;
                const float* A = means;
                const float* Bm = means + m;
                const std::size_t row = static_cast<std::size_t>(i) * stride;
                const float* f = fine.data() + row;
                for (int x = std::max(c0, ext.X0); x < c1; ++x) {
                    const float k = mask[row + x];
                    if (!(k > 0)) continue;
                    const float q = p[row + x];
                    const float target = (A[x - c0] * q + Bm[x - c0]) + 0.7f * (q - f[x]);
                    p[row + x] = std::clamp(q + k * k0 * (target - q), 0.0f, 1.0f);
                }
            },
            rowsTo, colsTo);
    }
}

void Retoucher::SharpenLuma(Rgb& image, std::span<const float> mask, int radius, double amount) {
    CheckImage(image, mask);
    SharpenIn(image, mask, Window{0, 0, image.Width, image.Height}, radius, amount);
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
    const bool clarityOn = params.Clarity > 0;
    const bool evenOn = params.SkinEven > 0;
    const int f = std::max(2, static_cast<int>(0.08f * d));
    const int rEven = std::max(4, static_cast<int>(0.35f * d));
    const int rClarity = std::max(4, static_cast<int>(0.25f * d));
    // Only the subject (alpha above 0) is written.
    const Mask::Extent subject = Mask::Bounds(alpha, w, h, 0.0f);
    if (subject.X1 < subject.X0 || subject.Y1 < subject.Y0) return;

    // The face maps are zero away from the oval, and so are their box means
    // beyond the boxes' total radius. The soft maps (radius f) are read on the
    // oval's window grown by 4f (near), the skin means (radius rEven) there
    // and at the skin samples. A window grown by 2 rEven more beyond near
    // gives the full-size means on near: 0/1 maps have exact sums, and Y x
    // skin, zero for more than 2 rEven above and left of the oval, starts its
    // running sums from exact zeros and adds in the same order as on the
    // whole image.
    Window near, win;
    std::vector<PointF> oval;
    if (clarityOn || evenOn) {
        oval = Outline(landmarks, MeshRegions::FaceOval);
        near = Mask::Reach(w, h, oval, 2 * 2 * f);
        win = near;
        if (evenOn) {
            const Window lead = Mask::Reach(w, h, oval, 2 * rEven + 1);
            const Window tail = Mask::Reach(w, h, oval, 2 * 2 * f + 2 * rEven);
            if (lead.W > 0 && lead.H > 0)
                win = {lead.X, lead.Y, tail.X + tail.W - lead.X, tail.Y + tail.H - lead.Y};
        }
    }
    // Clarity's mean of the luma (two passes of radius rClarity) is read on
    // the subject: with exact sums the subject grown by both radii gives the
    // full-size means there, else the whole image is used.
    Window part{0, 0, w, h};
    if (clarityOn && ExactBoxLuma(image, rClarity)) {
        const int m = 2 * rClarity;
        const int x0 = std::max(0, subject.X0 - m), y0 = std::max(0, subject.Y0 - m);
        part = {x0, y0, std::min(w - 1, subject.X1 + m) - x0 + 1, std::min(h - 1, subject.Y1 + m) - y0 + 1};
    }
    // Luma is formed where it is read, from pixels not yet written.
    const float* r0 = image.R.data();
    const float* g0 = image.G.data();
    const float* b0 = image.B.data();

    Floats softFace, softSkin, num, den;
    float p = 0;
    bool even = false;
    if (clarityOn || evenOn) {
        const std::size_t wn = Area(win.W, win.H);
        FloatMap face, features;
        Img::Zeroed({&face, &features}, wn);
        Mask::Polygon(win, oval, face);
        for (const auto& pts : {Outline(landmarks, MeshRegions::Eye1), Outline(landmarks, MeshRegions::Eye2),
                                Outline(landmarks, MeshRegions::Lips), Outline(landmarks, MeshRegions::Brow1),
                                Outline(landmarks, MeshRegions::Brow2)})
            Mask::Polygon(win, Grow(pts, 1.3f), features);
        // The oval less the features, as Mask::Subtract leaves it.
        const float* fa = face.data();
        const float* fe = features.data();
        auto skinAt = [fa, fe](std::size_t k) {
            const float v = fa[k] - fe[k];
            return v > 0.0f ? v : 0.0f;
        };
        if (evenOn) {
            // The skin means are read at skin pixels and on near, which holds
            // every skin pixel: they are worked out up to near's last row and
            // column.
            const int rowsTo = std::min(win.H, near.Y + near.H - win.Y);
            const int colsTo = std::min(win.W, near.X + near.W - win.X);
            auto [n0, d0] = Box2Planes<2>(
                [&](int y, int cols, float* buf) {
                    const std::size_t from = (static_cast<std::size_t>(win.Y) + y) * w + win.X;
                    const std::size_t to = static_cast<std::size_t>(y) * win.W;
                    for (int x = 0; x < cols; ++x) {
                        const float s = skinAt(to + x);
                        buf[2 * x] = LumaAt(r0, g0, b0, from + x) * s;
                        buf[2 * x + 1] = s;
                    }
                },
                win.W, win.H, rEven, rowsTo, colsTo);
            num = std::move(n0);
            den = std::move(d0);
            // Every third pixel of the whole image, in its order; no skin
            // pixel lies outside near. Rows are read in parallel and joined
            // in order.
            std::vector<std::vector<float>> perRow(static_cast<std::size_t>(rowsTo));
            Par::Rows(rowsTo, [&](int first, int last) {
                for (int r = first; r < last; ++r) {
                    const std::size_t from = (static_cast<std::size_t>(win.Y) + r) * w + win.X;
                    const std::size_t to = static_cast<std::size_t>(r) * win.W;
                    std::vector<float>& out = perRow[static_cast<std::size_t>(r)];
                    for (std::size_t x = (3 - from % 3) % 3; x < static_cast<std::size_t>(colsTo); x += 3)
                        if (skinAt(to + x) > 0.5f && den[to + x] > 0.05f) out.push_back(num[to + x] / den[to + x]);
                }
            });
            std::vector<float> samples;
            for (const std::vector<float>& row : perRow) samples.insert(samples.end(), row.begin(), row.end());
            if (samples.size() > 50) {
                // The value a full sort puts there.
                const auto at60 = samples.begin() +
                                  static_cast<std::ptrdiff_t>(static_cast<double>(samples.size()) * 0.6);
                std::nth_element(samples.begin(), at60, samples.end());
                p = *at60;
                even = true;
            }
        }
        // The soft maps are read on near only.
        const std::size_t dx = static_cast<std::size_t>(near.X - win.X);
        auto nearRow = [&](int y) { return (static_cast<std::size_t>(near.Y - win.Y) + y) * win.W + dx; };
        if (clarityOn && even) {
            auto [f0, s0] = Box2Planes<2>(
                [&](int y, int cols, float* buf) {
                    const std::size_t k = nearRow(y);
                    for (int x = 0; x < cols; ++x) {
                        buf[2 * x] = fa[k + x];
                        buf[2 * x + 1] = skinAt(k + x);
                    }
                },
                near.W, near.H, f, near.H, near.W);
            softFace = std::move(f0);
            softSkin = std::move(s0);
        } else if (clarityOn || even) {
            const bool ofFace = clarityOn;
            auto [m0] = Box2Planes<1>(
                [&](int y, int cols, float* buf) {
                    const std::size_t k = nearRow(y);
                    for (int x = 0; x < cols; ++x) buf[2 * x] = ofFace ? fa[k + x] : skinAt(k + x);
                },
                near.W, near.H, f, near.H, near.W);
            (ofFace ? softFace : softSkin) = std::move(m0);
        }
    }

    Lift look{};
    look.R = image.R.data();
    look.G = image.G.data();
    look.B = image.B.data();
    look.Alpha = alpha.data();
    look.SoftFace = softFace.data();
    look.SoftSkin = softSkin.data();
    look.Num = num.data();
    look.Den = den.data();
    look.W = w;
    look.Near = near;
    look.Win = win;
    look.Clarity = static_cast<float>(params.Clarity);
    look.Even = static_cast<float>(params.SkinEven);
    look.Contrast = static_cast<float>(params.Contrast);
    look.P = p;
    look.Curve = params.Contrast > 0;
    look.Evening = even;
    auto apply = [&look](int y, int x0, int x1, const float* ym) { look.Row(y, x0, x1, ym); };
    if (!clarityOn) {
        Par::Rows(subject.Y1 - subject.Y0 + 1, [&](int first, int last) {
            for (int y = subject.Y0 + first; y < subject.Y0 + last; ++y) apply(y, subject.X0, subject.X1 + 1, nullptr);
        });
        return;
    }
    // Clarity's local mean of the luma over part, its second pass applied
    // row by row as it comes; only rows and columns up to the subject's last
    // are worked out.
    const int rowsTo = subject.Y1 - part.Y + 1;
    const int colsTo = subject.X1 - part.X + 1;
    const int firstRows = std::min(part.H, rowsTo + rClarity);
    const int firstCols = std::min(part.W, colsTo + rClarity);
    const std::size_t pw = static_cast<std::size_t>(part.W);
    Floats first(pw * firstRows);
    Floats across(Area(part.W, part.H));
    BoxSweep<1>(
        [&](int y, int cols, float* buf) {
            const std::size_t from = (static_cast<std::size_t>(part.Y) + y) * w + part.X;
            for (int x = 0; x < cols; ++x) buf[2 * x] = LumaAt(r0, g0, b0, from + x);
        },
        part.W, part.H, rClarity, across,
        [&](int i, int c0, int c1, const float* means) {
            std::copy_n(means, c1 - c0, first.data() + static_cast<std::size_t>(i) * pw + c0);
        },
        firstRows, firstCols);
    BoxSweep<1>(
        [&](int y, int cols, float* buf) {
            const float* row = first.data() + static_cast<std::size_t>(y) * pw;
            for (int x = 0; x < cols; ++x) buf[2 * x] = row[x];
        },
        part.W, part.H, rClarity, across,
        [&](int i, int c0, int c1, const float* means) {
            const int y = part.Y + i;
            if (y < subject.Y0) return;
            const int x0 = std::max(part.X + c0, subject.X0);
            const int x1 = part.X + c1;
            if (x0 < x1) apply(y, x0, x1, means + (x0 - part.X - c0));
        },
        rowsTo, colsTo);
}

}  // namespace selvano
