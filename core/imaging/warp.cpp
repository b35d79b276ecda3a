#include "core/imaging/warp.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/sample.h"

namespace selvano {
namespace {

template <typename T, int Stride>
void WarpRows(const T* px, int sw, int sh, float scale, const Affine& t, Rgb& out,
              FloatMap& validity, int first, int last) {
    // Tiles keep the source footprint of a rotated walk in cache while its
    // lines are used up.
    constexpr int kTileW = 64;
    constexpr int kTileH = 32;
    int outW = out.Width;
    for (int y0 = first; y0 < last; y0 += kTileH) {
        int y1 = std::min(last, y0 + kTileH);
        for (int x0 = 0; x0 < outW; x0 += kTileW) {
            int x1 = std::min(outW, x0 + kTileW);
            for (int y = y0; y < y1; ++y) {
                std::size_t i = static_cast<std::size_t>(y) * outW + x0;
                for (int x = x0; x < x1; ++x, ++i) {
                    PointD p = t.Apply(x + 0.5, y + 0.5);
                    auto c = detail::SampleBilinear<T, Stride>(px, sw, sh, static_cast<float>(p.X),
                                                               static_cast<float>(p.Y), scale);
                    out.R[i] = c[0];
                    out.G[i] = c[1];
                    out.B[i] = c[2];
                    validity[i] = p.X >= 0 && p.Y >= 0 && p.X <= sw && p.Y <= sh ? 1.0f : 0.0f;
                }
            }
        }
    }
}

// WarpRows for an 8-bit RGBA source, four pixels of a tile row at once: their
// source points, clamps and weights in SSE lanes, each lane taking the steps
// of Affine::Apply and SampleBilinear in the same order, so the results are
// identical to the one-pixel form.
void WarpRows8(const std::uint8_t* px, int sw, int sh, const Affine& t, Rgb& out, FloatMap& validity,
               int first, int last) {
    constexpr int kTileW = 64;
    constexpr int kTileH = 32;
    const int outW = out.Width;
    const __m128d a = _mm_set1_pd(t.A), b = _mm_set1_pd(t.B), c = _mm_set1_pd(t.C);
    const __m128d d = _mm_set1_pd(t.D), e = _mm_set1_pd(t.E), f = _mm_set1_pd(t.F);
    const __m128d zeroD = _mm_setzero_pd(), oneD = _mm_set1_pd(1.0);
    const __m128d swD = _mm_set1_pd(sw), shD = _mm_set1_pd(sh);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 maxX = _mm_set1_ps(static_cast<float>(sw - 1)), maxY = _mm_set1_ps(static_cast<float>(sh - 1));
    const __m128 scale = _mm_set1_ps(detail::kInv255);
    const __m128i zeroI = _mm_setzero_si128();
    auto load = [&](int x, int y) {
        std::int32_t v;
        std::memcpy(&v, px + (static_cast<std::size_t>(y) * sw + x) * 4, 4);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zeroI), zeroI));
    };
    // Both halves of four doubles as four floats.
    auto narrow = [](__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); };
    for (int y0 = first; y0 < last; y0 += kTileH) {
        const int y1 = std::min(last, y0 + kTileH);
        for (int x0 = 0; x0 < outW; x0 += kTileW) {
            const int x1 = std::min(outW, x0 + kTileW);
            for (int y = y0; y < y1; ++y) {
                const __m128d yc = _mm_set1_pd(y + 0.5);
                const __m128d by = _mm_mul_pd(b, yc), ey = _mm_mul_pd(e, yc);
                std::size_t i = static_cast<std::size_t>(y) * outW + x0;
                int x = x0;
                for (; x + 4 <= x1; x += 4, i += 4) {
                    const __m128d xl = _mm_set_pd(x + 1.5, x + 0.5), xh = _mm_set_pd(x + 3.5, x + 2.5);
                    const __m128d pxl = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, xl), by), c);
                    const __m128d pxh = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, xh), by), c);
                    const __m128d pyl = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d, xl), ey), f);
                    const __m128d pyh = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d, xh), ey), f);
                    auto inside = [&](__m128d qx, __m128d qy) {
                        __m128d m = _mm_and_pd(_mm_cmpge_pd(qx, zeroD), _mm_cmpge_pd(qy, zeroD));
                        m = _mm_and_pd(m, _mm_and_pd(_mm_cmple_pd(qx, swD), _mm_cmple_pd(qy, shD)));
                        return _mm_and_pd(m, oneD);
                    };
                    _mm_storeu_ps(validity.data() + i, narrow(inside(pxl, pyl), inside(pxh, pyh)));

                    // max puts 0 for NaN and for -0 (its second operand wins).
                    __m128 fx = _mm_sub_ps(narrow(pxl, pxh), half);
                    __m128 fy = _mm_sub_ps(narrow(pyl, pyh), half);
                    fx = _mm_min_ps(_mm_max_ps(fx, zero), maxX);
                    fy = _mm_min_ps(_mm_max_ps(fy, zero), maxY);
                    const __m128i ix = _mm_cvttps_epi32(fx), iy = _mm_cvttps_epi32(fy);
                    const __m128 wx = _mm_sub_ps(fx, _mm_cvtepi32_ps(ix));
                    const __m128 wy = _mm_sub_ps(fy, _mm_cvtepi32_ps(iy));
                    const __m128 wx1 = _mm_sub_ps(one, wx), wy1 = _mm_sub_ps(one, wy);
                    alignas(16) float w00[4], w10[4], w01[4], w11[4];
                    _mm_store_ps(w00, _mm_mul_ps(wx1, wy1));
                    _mm_store_ps(w10, _mm_mul_ps(wx, wy1));
                    _mm_store_ps(w01, _mm_mul_ps(wx1, wy));
                    _mm_store_ps(w11, _mm_mul_ps(wx, wy));
                    alignas(16) std::int32_t xs[4], ys[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(xs), ix);
                    _mm_store_si128(reinterpret_cast<__m128i*>(ys), iy);
                    __m128 r[4];
                    for (int k = 0; k < 4; ++k) {
                        const int sx1 = std::min(sw - 1, xs[k] + 1), sy1 = std::min(sh - 1, ys[k] + 1);
                        __m128 acc = _mm_mul_ps(_mm_set1_ps(w00[k]), load(xs[k], ys[k]));
                        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w10[k]), load(sx1, ys[k])));
                        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w01[k]), load(xs[k], sy1)));
                        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w11[k]), load(sx1, sy1)));
                        r[k] = _mm_mul_ps(acc, scale);
                    }
                    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
                    _mm_storeu_ps(out.R.data() + i, r[0]);
                    _mm_storeu_ps(out.G.data() + i, r[1]);
                    _mm_storeu_ps(out.B.data() + i, r[2]);
                }
                for (; x < x1; ++x, ++i) {
                    PointD p = t.Apply(x + 0.5, y + 0.5);
                    auto v = detail::SampleBilinear<std::uint8_t, 4>(px, sw, sh, static_cast<float>(p.X),
                                                                     static_cast<float>(p.Y), detail::kInv255);
                    out.R[i] = v[0];
                    out.G[i] = v[1];
                    out.B[i] = v[2];
                    validity[i] = p.X >= 0 && p.Y >= 0 && p.X <= sw && p.Y <= sh ? 1.0f : 0.0f;
                }
            }
        }
    }
}

// The reduction by n for a warp through t (output to reduced pixels): only
// the cells its footprint reaches, with two cells to spare for the bilinear
// taps, when that saves enough of the whole image. Samples never leave those
// cells except where they reach the image's edge, so the output equals the
// warp of the whole reduction.
SourceImage ReduceFor(const SourceImage& source, int n, const Affine& t, int outW, int outH) {
    const int rw = source.Width() / n;
    const int rh = source.Height() / n;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (auto [x, y] : {std::pair{0, 0}, {outW, 0}, {0, outH}, {outW, outH}}) {
        PointD p = t.Apply(x, y);
        minX = std::min(minX, p.X);
        maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    auto cut = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
    const int x0 = cut(std::floor(minX) - 2, rw), x1 = cut(std::ceil(maxX) + 2, rw);
    const int y0 = cut(std::floor(minY) - 2, rh), y1 = cut(std::ceil(maxY) + 2, rh);
    const double share = static_cast<double>(x1 - x0) * (y1 - y0) / (static_cast<double>(rw) * rh);
    // From n = 4 on, the reduced image the window is placed in is small:
    // the window pays off unless it is nearly all of it.
    if (x1 <= x0 || y1 <= y0 || !(share < (n >= 4 ? 0.95 : 0.5))) return source.BoxReduce(n);
    return source.BoxReduceWindow(n, x0, y0, x1, y1);
}

// Zeroed output planes. Large ones are made on threads of their own, side by
// side and while the source is being reduced, so that their first-touch page
// clearing and zero fill neither queue up on one thread nor wait for it.
class NewPlanes {
public:
    NewPlanes(int w, int h) : n_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
        if (w < 0 || h < 0) throw ArgumentError("negative image size");
        if (n_ < (std::size_t{1} << 20)) return;
        for (auto& plane : planes_) plane = Spawn();
    }

    void Into(Rgb& out, FloatMap& validity, int w, int h) {
        if (!planes_[0].valid()) {
            out = Rgb(w, h);
            validity.assign(n_, 0.0f);
            return;
        }
        out.Width = w;
        out.Height = h;
        out.R = planes_[0].get();
        out.G = planes_[1].get();
        out.B = planes_[2].get();
        validity = planes_[3].get();
    }

private:
    std::future<PixelVector<float>> Spawn() const {
        auto make = [n = n_] { return PixelVector<float>(n); };
        try {
            return std::async(std::launch::async, make);
        } catch (const std::system_error&) {  // no thread to spare: make it when asked
            return std::async(std::launch::deferred, make);
        }
    }

    std::size_t n_;
    std::array<std::future<PixelVector<float>>, 4> planes_;
};

}  // namespace

Rgb Warp::Apply(const SourceImage& source, int outW, int outH, FloatMap& validity,
                const Affine& transform) {
    NewPlanes planes(outW, outH);
    SourceImage src = source;
    Affine t = transform;
    double scale = transform.Scale();
    if (scale >= 2 && scale < 1 << 30) {
        int n = static_cast<int>(std::floor(scale));
        t = transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0});
        src = ReduceFor(source, n, t, outW, outH);
    }
    Rgb out;
    planes.Into(out, validity, outW, outH);
    if (outW == 0 || outH == 0) return out;
    if (src.Width() == 0 || src.Height() == 0) throw ArgumentError("empty image");
    Par::Rows(outH, [&](int first, int last) {
        if (src.BitDepth() == 8) {
            WarpRows8(src.Rgba8().data(), src.Width(), src.Height(), t, out, validity, first, last);
        } else {
            WarpRows<std::uint16_t, 3>(src.Rgb16().data(), src.Width(), src.Height(),
                                       detail::kInv65535, t, out, validity, first, last);
        }
    });
    return out;
}

}  // namespace selvano
