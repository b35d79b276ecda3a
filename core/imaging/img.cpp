#include "core/imaging/img.h"

#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano {
namespace {

std::size_t Area(int w, int h) {
    if (w < 0 || h < 0) throw ArgumentError("negative map size");
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

template <typename T>
void CheckMap(std::span<const T> map, int w, int h) {
    if (map.size() < Area(w, h)) throw ArgumentError("map smaller than its size");
}

void CheckRgb(const Rgb& img, int w, int h) {
    if (img.Width != w || img.Height != h) throw ArgumentError("images differ in size");
    CheckMap<float>(img.R, w, h);
    CheckMap<float>(img.G, w, h);
    CheckMap<float>(img.B, w, h);
}

// f(i) for every pixel index, rows through Par::Rows. Each chunk runs a local
// copy of f: with its captures local, byte stores cannot alias them and the
// loop stays tight (capture raw pointers by value for that).
template <typename F>
void ForEachPixel(int w, int h, const F& f) {
    Par::Rows(h, [&](int first, int last) {
        F local = f;
        std::size_t end = static_cast<std::size_t>(last) * w;
        for (std::size_t i = static_cast<std::size_t>(first) * w; i < end; ++i) local(i);
    });
}

// One source index and its overlap weight for each output position; starts
// delimit each output's run.
struct AreaWeights {
    std::vector<int> Start;
    std::vector<int> Index;
    std::vector<double> Weight;
};

AreaWeights MakeAreaWeights(int src, int dst) {
    AreaWeights aw;
    aw.Start.reserve(static_cast<std::size_t>(dst) + 1);
    double s = static_cast<double>(src) / dst;
    for (int x = 0; x < dst; ++x) {
        aw.Start.push_back(static_cast<int>(aw.Index.size()));
        double a = x * s;
        double b = (x + 1) * s;
        int j0 = static_cast<int>(std::floor(a));
        int j1 = std::min(src, static_cast<int>(std::ceil(b)));
        for (int j = j0; j < j1; ++j) {
            aw.Index.push_back(j);
            aw.Weight.push_back(std::min(j + 1.0, b) - std::max(static_cast<double>(j), a));
        }
    }
    aw.Start.push_back(static_cast<int>(aw.Index.size()));
    return aw;
}

// Horizontal running box sums of four rows at once, so that the four
// dependency chains overlap; each row's arithmetic is that of a single row.
// value(i) gives the input at pixel index i.
template <typename Value>
void BoxRowsHorizontal(const Value& value, float* out, int w, int r, int first, int last) {
    int edge = std::min(r, w - 1);
    int y = first;
    for (; y + 4 <= last; y += 4) {
        std::size_t src[4];
        float* dst[4];
        double sum[4];
        for (int k = 0; k < 4; ++k) {
            src[k] = static_cast<std::size_t>(y + k) * w;
            dst[k] = out + src[k];
            sum[k] = 0;
            for (int j = 0; j <= edge; ++j) sum[k] += value(src[k] + j);
        }
        for (int j = 0; j < w; ++j) {
            double n = std::min(j + r, w - 1) - std::max(j - r, 0) + 1;
            for (int k = 0; k < 4; ++k) {
                dst[k][j] = static_cast<float>(sum[k] / n);
                if (j + r + 1 < w) sum[k] += value(src[k] + j + r + 1);
                if (j - r >= 0) sum[k] -= value(src[k] + j - r);
            }
        }
    }
    for (; y < last; ++y) {
        std::size_t s = static_cast<std::size_t>(y) * w;
        float* d = out + s;
        double sum = 0;
        for (int j = 0; j <= edge; ++j) sum += value(s + j);
        for (int j = 0; j < w; ++j) {
            double n = std::min(j + r, w - 1) - std::max(j - r, 0) + 1;
            d[j] = static_cast<float>(sum / n);
            if (j + r + 1 < w) sum += value(s + j + r + 1);
            if (j - r >= 0) sum -= value(s + j - r);
        }
    }
}

// Vertical running sums over columns c0..c1, top to bottom. Split by columns,
// every column's sums are the same for any split, so the result never depends
// on the thread count.
void BoxColumnsVertical(const float* in, float* out, int w, int h, int r, int c0, int c1) {
    int n = c1 - c0;
    std::vector<double> sums(static_cast<std::size_t>(n), 0.0);
    int edge = std::min(r, h - 1);
    for (int i = 0; i <= edge; ++i) {
        const float* row = in + static_cast<std::size_t>(i) * w + c0;
        for (int j = 0; j < n; ++j) sums[j] += row[j];
    }
    for (int i = 0; i < h; ++i) {
        double inv = 1.0 / (std::min(i + r, h - 1) - std::max(i - r, 0) + 1);
        float* dst = out + static_cast<std::size_t>(i) * w + c0;
        for (int j = 0; j < n; ++j) dst[j] = static_cast<float>(sums[j] * inv);
        if (i + r + 1 < h) {
            const float* add = in + static_cast<std::size_t>(i + r + 1) * w + c0;
            for (int j = 0; j < n; ++j) sums[j] += add[j];
        }
        if (i - r >= 0) {
            const float* sub = in + static_cast<std::size_t>(i - r) * w + c0;
            for (int j = 0; j < n; ++j) sums[j] -= sub[j];
        }
    }
}

// Uninitialised floats straight from the pixel allocator: no zero fill on
// the calling thread, the row workers touch the pages first.
class Scratch {
public:
    explicit Scratch(std::size_t n) : n_(n), p_(n > 0 ? PixelAllocator<float>().allocate(n) : nullptr) {}
    ~Scratch() {
        if (p_ != nullptr) PixelAllocator<float>().deallocate(p_, n_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    float* data() { return p_; }

private:
    std::size_t n_;
    float* p_;
};

// The values of a plain map, as BoxOf reads them.
auto Values(std::span<const float> map) {
    const float* p = map.data();
    return [p](std::size_t i) { return p[i]; };
}

// Box mean of value(i) over a w x h map; across is scratch of w * h values
// that several calls may share.
template <typename Value>
FloatMap BoxOf(const Value& value, int w, int h, int r, Scratch& across) {
    std::size_t n = Area(w, h);
    FloatMap out(n);
    if (r == 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = value(i);
        return out;
    }
    if (n == 0) return out;
    Par::Rows(h, [&](int first, int last) {
        BoxRowsHorizontal(value, across.data(), w, r, first, last);
    });
    Par::Rows(w, [&](int c0, int c1) {
        BoxColumnsVertical(across.data(), out.data(), w, h, r, c0, c1);
    });
    return out;
}

FloatMap ToFloat(std::span<const std::uint8_t> mask, int w, int h) {
    FloatMap out(Area(w, h));
    const std::uint8_t* m = mask.data();
    float* o = out.data();
    ForEachPixel(w, h, [=](std::size_t i) { o[i] = m[i] ? 1.0f : 0.0f; });
    return out;
}

}  // namespace

FloatMap Img::ResizeMap(std::span<const float> map, int srcW, int srcH, int dstW, int dstH) {
    if (srcW <= 0 || srcH <= 0) throw ArgumentError("empty source map");
    CheckMap(map, srcW, srcH);
    FloatMap out(Area(dstW, dstH));
    if (out.empty()) return out;
    float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    std::vector<int> x0(dstW), x1(dstW);
    std::vector<float> wx(dstW);
    for (int x = 0; x < dstW; ++x) {
        float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(srcW - 1));
        x0[x] = static_cast<int>(fx);
        x1[x] = std::min(srcW - 1, x0[x] + 1);
        wx[x] = fx - static_cast<float>(x0[x]);
    }
    Par::Rows(dstH, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            float fy = std::clamp((y + 0.5f) * sy - 0.5f, 0.0f, static_cast<float>(srcH - 1));
            int y0 = static_cast<int>(fy);
            int y1 = std::min(srcH - 1, y0 + 1);
            float wy = fy - static_cast<float>(y0);
            const float* r0 = map.data() + static_cast<std::size_t>(y0) * srcW;
            const float* r1 = map.data() + static_cast<std::size_t>(y1) * srcW;
            float* d = out.data() + static_cast<std::size_t>(y) * dstW;
            for (int x = 0; x < dstW; ++x) {
                float a = wx[x];
                d[x] = (1 - wy) * ((1 - a) * r0[x0[x]] + a * r0[x1[x]]) +
                       wy * ((1 - a) * r1[x0[x]] + a * r1[x1[x]]);
            }
        }
    });
    return out;
}

FloatMap Img::Box(std::span<const float> map, int w, int h, int r) {
    if (r < 0) throw ArgumentError("negative radius");
    CheckMap(map, w, h);
    Scratch across(r > 0 ? Area(w, h) : 0);
    return BoxOf(Values(map), w, h, r, across);
}

BoolMap Img::Dilate(std::span<const std::uint8_t> mask, int w, int h, int r) {
    CheckMap(mask, w, h);
    FloatMap mean = Box(ToFloat(mask, w, h), w, h, r);
    BoolMap out(mean.size());
    const float* m = mean.data();
    std::uint8_t* o = out.data();
    ForEachPixel(w, h, [=](std::size_t i) { o[i] = m[i] > 1e-6f ? 1 : 0; });
    return out;
}

BoolMap Img::Erode(std::span<const std::uint8_t> mask, int w, int h, int r) {
    CheckMap(mask, w, h);
    BoolMap negated(Area(w, h));
    const std::uint8_t* in = mask.data();
    std::uint8_t* neg = negated.data();
    ForEachPixel(w, h, [=](std::size_t i) { neg[i] = in[i] ? 0 : 1; });
    BoolMap grown = Dilate(negated, w, h, r);
    std::uint8_t* g = grown.data();
    ForEachPixel(w, h, [=](std::size_t i) { g[i] = g[i] ? 0 : 1; });
    return grown;
}

FloatMap Img::Trimap(std::span<const float> alpha, int w, int h, int r) {
    CheckMap(alpha, w, h);
    std::size_t n = Area(w, h);
    BoolMap sure(n), possible(n);
    const float* a = alpha.data();
    std::uint8_t* su = sure.data();
    std::uint8_t* po = possible.data();
    ForEachPixel(w, h, [=](std::size_t i) {
        su[i] = a[i] > 0.95f ? 1 : 0;
        po[i] = a[i] > 0.05f ? 1 : 0;
    });
    BoolMap core = Erode(sure, w, h, r);
    BoolMap band = Dilate(possible, w, h, r);
    FloatMap out(n);
    const std::uint8_t* c = core.data();
    const std::uint8_t* b = band.data();
    float* o = out.data();
    ForEachPixel(w, h, [=](std::size_t i) { o[i] = c[i] ? 1.0f : b[i] ? 0.5f : 0.0f; });
    return out;
}

FloatMap Img::GuidedBand(const Rgb& guide, std::span<const float> alpha,
                         std::span<const float> trimap, int r, std::span<const float> weight,
                         float eps, float confRef) {
    int w = guide.Width;
    int h = guide.Height;
    CheckRgb(guide, w, h);
    CheckMap(alpha, w, h);
    CheckMap(trimap, w, h);
    if (!weight.empty()) CheckMap(weight, w, h);
    std::size_t n = Area(w, h);
    const PixelVector<float>& R = guide.R;
    const PixelVector<float>& G = guide.G;
    const PixelVector<float>& B = guide.B;

    if (r < 0) throw ArgumentError("negative radius");
    Scratch across(n);
    auto box = [&](std::span<const float> m) { return BoxOf(Values(m), w, h, r, across); };
    // Box of the per-pixel product, formed in float as it is read.
    auto boxOf = [&](std::span<const float> a, std::span<const float> b) {
        const float* pa = a.data();
        const float* pb = b.data();
        return BoxOf([pa, pb](std::size_t i) { return pa[i] * pb[i]; }, w, h, r, across);
    };
    FloatMap mR = box(R), mG = box(G), mB = box(B), mp = box(alpha);
    FloatMap mRp = boxOf(R, alpha), mGp = boxOf(G, alpha), mBp = boxOf(B, alpha);
    FloatMap mRR = boxOf(R, R), mRG = boxOf(R, G), mRB = boxOf(R, B);
    FloatMap mGG = boxOf(G, G), mGB = boxOf(G, B), mBB = boxOf(B, B);

    FloatMap aR(n), aG(n), aB(n), b(n), conf(n);
    double e = eps;
    ForEachPixel(w, h, [&](std::size_t i) {
        float cRp = mRp[i] - mR[i] * mp[i];
        float cGp = mGp[i] - mG[i] * mp[i];
        float cBp = mBp[i] - mB[i] * mp[i];
        float vRR = mRR[i] - mR[i] * mR[i];
        float vGG = mGG[i] - mG[i] * mG[i];
        float vBB = mBB[i] - mB[i] * mB[i];
        double cRG = mRG[i] - mR[i] * mG[i];
        double cRB = mRB[i] - mR[i] * mB[i];
        double cGB = mGB[i] - mG[i] * mB[i];
        double sRR = vRR + e, sGG = vGG + e, sBB = vBB + e;
        double c00 = sGG * sBB - cGB * cGB;
        double c01 = cGB * cRB - cRG * sBB;
        double c02 = cRG * cGB - sGG * cRB;
        double c11 = sBB * sRR - cRB * cRB;
        double c12 = cRB * cRG - sRR * cGB;
        double c22 = sGG * sRR - cRG * cRG;
        double det = sRR * c00 + cRG * c01 + cRB * c02;
        float ar = static_cast<float>((c00 * cRp + c01 * cGp + c02 * cBp) / det);
        float ag = static_cast<float>((c01 * cRp + c11 * cGp + c12 * cBp) / det);
        float ab = static_cast<float>((c02 * cRp + c12 * cGp + c22 * cBp) / det);
        aR[i] = ar;
        aG[i] = ag;
        aB[i] = ab;
        b[i] = mp[i] - ar * mR[i] - ag * mG[i] - ab * mB[i];
        conf[i] = confRef > 0 ? std::min(1.0f, std::max(0.0f, vRR + vGG + vBB) / confRef) : 1.0f;
    });
    for (FloatMap* m : {&mR, &mG, &mB, &mp, &mRp, &mGp, &mBp, &mRR, &mRG, &mRB, &mGG, &mGB, &mBB}) {
        FloatMap().swap(*m);
    }

    FloatMap maR = box(aR), maG = box(aG), maB = box(aB), mb = box(b);
    FloatMap out(n);
    ForEachPixel(w, h, [&](std::size_t i) {
        float t = trimap[i];
        if (t != 0.5f) {
            out[i] = t;
            return;
        }
        float q = std::clamp(maR[i] * R[i] + maG[i] * G[i] + maB[i] * B[i] + mb[i], 0.0f, 1.0f);
        float l = (weight.empty() ? 1.0f : weight[i]) * conf[i];
        out[i] = l < 1.0f ? (1 - l) * alpha[i] + l * q : q;
    });
    return out;
}

FloatMap Img::HeadWeight(int w, int h, float top, float head, float k) {
    FloatMap out(Area(w, h));
    float knee = static_cast<float>(top + 1.05 * head);
    float span = std::max(1.0f, head * k);
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            float v = std::clamp(1 - (static_cast<float>(y) - knee) / span, 0.0f, 1.0f);
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(y) * w, w, v);
        }
    });
    return out;
}

Img::Fusion Img::BlurFusion(const Rgb& image, const Rgb& foreground, const Rgb& background,
                            std::span<const float> alpha, int r) {
    int w = image.Width;
    int h = image.Height;
    CheckRgb(image, w, h);
    CheckRgb(foreground, w, h);
    CheckRgb(background, w, h);
    CheckMap(alpha, w, h);
    if (r < 0) throw ArgumentError("negative radius");
    const float* a = alpha.data();
    Scratch across(Area(w, h));
    FloatMap ma = BoxOf(Values(alpha), w, h, r, across);
    Fusion out{Rgb(w, h), Rgb(w, h)};
    auto channel = [&](const PixelVector<float>& I, const PixelVector<float>& F,
                       const PixelVector<float>& Bk, PixelVector<float>& newF,
                       PixelVector<float>& newB) {
        // Box means of F * a and B * (1 - a), each product formed in float.
        const float* f = F.data();
        const float* b = Bk.data();
        FloatMap fa = BoxOf([f, a](std::size_t i) { return f[i] * a[i]; }, w, h, r, across);
        FloatMap bb = BoxOf([b, a](std::size_t i) { return b[i] * (1 - a[i]); }, w, h, r, across);
        ForEachPixel(w, h, [&](std::size_t i) {
            float a = alpha[i];
            float f1 = fa[i] / (ma[i] + 1e-5f);
            float b1 = bb[i] / (1 - ma[i] + 1e-5f);
            newF[i] = std::clamp(f1 + a * (I[i] - a * f1 - (1 - a) * b1), 0.0f, 1.0f);
            newB[i] = b1;
        });
    };
    channel(image.R, foreground.R, background.R, out.Foreground.R, out.Background.R);
    channel(image.G, foreground.G, background.G, out.Foreground.G, out.Background.G);
    channel(image.B, foreground.B, background.B, out.Foreground.B, out.Background.B);
    return out;
}

FloatMap Img::Downsample(std::span<const float> map, int srcW, int srcH, int dstW, int dstH) {
    if (srcW <= 0 || srcH <= 0) throw ArgumentError("empty source map");
    CheckMap(map, srcW, srcH);
    if (dstW * 1.5 > srcW && dstH * 1.5 > srcH) return ResizeMap(map, srcW, srcH, dstW, dstH);
    FloatMap out(Area(dstW, dstH));
    if (out.empty()) return out;
    AreaWeights cols = MakeAreaWeights(srcW, dstW);
    AreaWeights rows = MakeAreaWeights(srcH, dstH);
    Par::Rows(dstH, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            float* d = out.data() + static_cast<std::size_t>(y) * dstW;
            for (int x = 0; x < dstW; ++x) {
                double sum = 0, sumW = 0;
                for (int a = rows.Start[y]; a < rows.Start[y + 1]; ++a) {
                    const float* src = map.data() + static_cast<std::size_t>(rows.Index[a]) * srcW;
                    double wy = rows.Weight[a];
                    for (int b = cols.Start[x]; b < cols.Start[x + 1]; ++b) {
                        double wgt = wy * cols.Weight[b];
                        sum += wgt * src[cols.Index[b]];
                        sumW += wgt;
                    }
                }
                d[x] = static_cast<float>(sum / sumW);
            }
        }
    });
    return out;
}

Rgb Img::RotateQuarter(Rgb image, int k) {
    k = ((k % 4) + 4) % 4;
    if (k == 0) return image;
    int w = image.Width;
    int h = image.Height;
    CheckRgb(image, w, h);
    int outW = k == 2 ? w : h;
    int outH = k == 2 ? h : w;
    Rgb out(outW, outH);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            int sx, sy;
            if (k == 1) {
                sx = y;
                sy = h - 1 - x;
            } else if (k == 2) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else {
                sx = w - 1 - y;
                sy = x;
            }
            std::size_t s = static_cast<std::size_t>(sy) * w + sx;
            std::size_t d = static_cast<std::size_t>(y) * outW + x;
            out.R[d] = image.R[s];
            out.G[d] = image.G[s];
            out.B[d] = image.B[s];
        }
    }
    return out;
}

Rgb Img::ResizeRgb(const Rgb& image, int w, int h) {
    CheckRgb(image, image.Width, image.Height);
    Rgb out;
    out.Width = w;
    out.Height = h;
    out.R = Downsample(image.R, image.Width, image.Height, w, h);
    out.G = Downsample(image.G, image.Width, image.Height, w, h);
    out.B = Downsample(image.B, image.Width, image.Height, w, h);
    return out;
}

}  // namespace selvano
