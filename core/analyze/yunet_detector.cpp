#include "core/analyze/yunet_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SELVANO_YUNET_AVX2 1
#endif

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano {

namespace {

constexpr std::array<int, 3> kStrides{8, 16, 32};
constexpr std::size_t kPlane = static_cast<std::size_t>(YuNetDetector::Side) * YuNetDetector::Side;

using OutputViews = std::vector<std::pair<std::string_view, std::span<const float>>>;

std::span<const float> Output(const OutputViews& outputs, const std::string& name, std::size_t need) {
    for (const auto& [n, values] : outputs) {
        if (n != name) continue;
        if (values.size() < need)
            throw InvalidDataError("yunet çıktısı kısa: " + name);
        return values;
    }
    throw KeyNotFoundError("yunet çıktısı yok: " + name);
}

using Histogram = std::array<std::int64_t, 256>;

// An image with more than the tail below the dark bin and above the bright
// one spans the range and is not stretched.
constexpr int kDarkBelow = 20;
constexpr int kBrightAbove = 225;

double TailOf(std::size_t n) { return static_cast<double>(n) * 0.005; }

// Bin of the channel mean on a 0..255 scale; NaN fails both tests and lands in 0.
inline int MeanBin(float r, float g, float b) {
    float v = (r + g + b) * 85.0f;
    return v >= 0.0f ? (v < 255.0f ? static_cast<int>(v) : 255) : 0;
}

std::pair<float, float> LevelsOf(const Histogram& hist, std::size_t n) {
    const double tail = TailOf(n);
    int low = 0;
    for (std::int64_t sum = 0; low < 255; ++low) {
        sum += hist[low];
        if (sum >= tail) break;
    }
    int high = 255;
    for (std::int64_t sum = 0; high > 0; --high) {
        sum += hist[high];
        if (sum >= tail) break;
    }
    if (high - low < 32 || (low < kDarkBelow && high > kBrightAbove)) return {0.0f, 1.0f};
    return {low / 255.0f, high / 255.0f};
}

// Bilinear taps of one axis, computed exactly as Img::ResizeMap does.
struct Taps {
    std::vector<int> I0, I1;
    std::vector<float> W;
};

Taps TapsOf(int src, int dst) {
    Taps t{std::vector<int>(dst), std::vector<int>(dst), std::vector<float>(dst)};
    float s = static_cast<float>(src) / static_cast<float>(dst);
    for (int x = 0; x < dst; ++x) {
        float f = std::clamp((x + 0.5f) * s - 0.5f, 0.0f, static_cast<float>(src - 1));
        t.I0[x] = static_cast<int>(f);
        t.I1[x] = std::min(src - 1, t.I0[x] + 1);
        t.W[x] = f - static_cast<float>(t.I0[x]);
    }
    return t;
}

}  // namespace

std::pair<float, float> YuNetDetector::Levels(std::span<const float> r, std::span<const float> g,
                                              std::span<const float> b) {
    const std::size_t n = std::min({r.size(), g.size(), b.size()});
    constexpr std::size_t kBlock = 16384;
    Histogram hist{};
    std::mutex merge;
    Par::Rows(static_cast<int>((n + kBlock - 1) / kBlock), [&](int first, int last) {
        Histogram local{};
        std::size_t end = std::min(n, static_cast<std::size_t>(last) * kBlock);
        for (std::size_t i = static_cast<std::size_t>(first) * kBlock; i < end; ++i)
            ++local[MeanBin(r[i], g[i], b[i])];
        std::lock_guard lock(merge);
        for (int k = 0; k < 256; ++k) hist[k] += local[k];
    });
    return LevelsOf(hist, n);
}

float YuNetDetector::IoU(const Face& a, const Face& b) {
    float iw = std::max(0.0f, std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X));
    float ih = std::max(0.0f, std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y));
    float inter = iw * ih;
    return inter / (a.W * a.H + b.W * b.H - inter + 0.000001f);
}

namespace {

// Geometry of one image in the tensor.
struct Fit {
    float Scale = 1;
    int Width = 0;
    int Height = 0;
};

Fit FitOf(const Rgb& image) {
    if (image.Width <= 0 || image.Height <= 0) throw ArgumentError("empty image");
    const std::size_t area = static_cast<std::size_t>(image.Width) * image.Height;
    if (image.R.size() < area || image.G.size() < area || image.B.size() < area)
        throw ArgumentError("image planes too small");
    Fit fit;
    constexpr float side = static_cast<float>(YuNetDetector::Side);
    fit.Scale = std::min(side / static_cast<float>(image.Width), side / static_cast<float>(image.Height));
    constexpr int max = YuNetDetector::Side;
    fit.Width = std::clamp(static_cast<int>(static_cast<float>(image.Width) * fit.Scale), 1, max);
    fit.Height = std::clamp(static_cast<int>(static_cast<float>(image.Height) * fit.Scale), 1, max);
    return fit;
}

// Counts spread over four tables, so runs of one bin do not wait on each
// other's increments.
struct LocalHistogram {
    std::array<std::array<std::uint32_t, 256>, 4> Tables{};

    void Add(const std::uint8_t* bins, int n) {
        int x = 0;
        for (; x + 4 <= n; x += 4) {
            ++Tables[0][bins[x]];
            ++Tables[1][bins[x + 1]];
            ++Tables[2][bins[x + 2]];
            ++Tables[3][bins[x + 3]];
        }
        for (; x < n; ++x) ++Tables[0][bins[x]];
    }
    void MergeInto(Histogram& hist) const {
        for (const auto& t : Tables)
            for (int k = 0; k < 256; ++k) hist[k] += t[k];
    }
};

// Only the two tails of the histogram: enough to tell that a picture is not
// stretched, with compares instead of scattered increments.
struct TailCounts {
    std::int64_t Dark = 0;    // bins below kDarkBelow
    std::int64_t Bright = 0;  // bins above kBrightAbove

    void Add(const std::uint8_t* bins, int n) {
        // Per-row sums fit the narrow counters the loop vectorises with.
        std::uint32_t dark = 0, bright = 0;
        for (int x = 0; x < n; ++x) {
            dark += bins[x] < kDarkBelow;
            bright += bins[x] > kBrightAbove;
        }
        Dark += dark;
        Bright += bright;
    }
    bool SpanTheRange(std::size_t n) const {
        const double tail = TailOf(n);
        return static_cast<double>(Dark) >= tail && static_cast<double>(Bright) >= tail;
    }
};

// What one pass gathers of the picture's bins: the histogram, its tails or
// nothing.
struct BinSink {
    LocalHistogram* Full = nullptr;
    TailCounts* Tails = nullptr;

    explicit operator bool() const { return Full || Tails; }
};

// Horizontal resample of one source row s into h: h[x] = (1 - a) * s[i0] +
// a * s[i1] in the grouping of Img::ResizeMap.
void Horizontal(const float* s, const Taps& t, const float* pairs, int vectorEnd, float* h, int n,
                int x = 0) {
#if defined(__SSE2__)
    // Where i1 = i0 + 1 both taps come in one 64-bit load; the products are
    // added pairwise, which rounds exactly as the scalar form.
    const int* i0 = t.I0.data();
    const __m128 zero = _mm_setzero_ps();
    auto two = [&](int k) {
        __m128 v = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(s + i0[k]));
        v = _mm_loadh_pi(v, reinterpret_cast<const __m64*>(s + i0[k + 1]));
        return _mm_mul_ps(v, _mm_loadu_ps(pairs + 2 * k));
    };
    for (; x + 4 <= vectorEnd; x += 4) {
        __m128 p01 = two(x), p23 = two(x + 2);
        __m128 left = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 right = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(h + x, _mm_add_ps(left, right));
    }
#else
    (void)pairs;
    (void)vectorEnd;
#endif
    for (; x < n; ++x) {
        const float a = t.W[x];
        h[x] = (1 - a) * s[t.I0[x]] + a * s[t.I1[x]];
    }
}

#if defined(SELVANO_YUNET_AVX2)
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Eight output columns whose taps all lie within the 16 source columns from
// Base: Idx0 and Idx1 pick each column's left and right tap among them, W0
// and W1 are the taps' weights.
struct Block8 {
    alignas(32) std::int32_t Idx0[8];
    alignas(32) std::int32_t Idx1[8];
    // All ones where the index picks from the upper eight.
    alignas(32) std::int32_t Upper0[8];
    alignas(32) std::int32_t Upper1[8];
    alignas(32) float W0[8];
    alignas(32) float W1[8];
    int Base;
};

// Blocks from column 0 on, as long as each fits in 16 source columns that
// end inside the row.
std::vector<Block8> BlocksOf(const Taps& t, int srcW, int n) {
    std::vector<Block8> blocks;
    for (int x = 0; x + 8 <= n; x += 8) {
        const int base = t.I0[x];
        if (base + 16 > srcW || t.I1[x + 7] - base > 15) break;
        Block8 b{};
        b.Base = base;
        for (int k = 0; k < 8; ++k) {
            b.Idx0[k] = t.I0[x + k] - base;
            b.Idx1[k] = t.I1[x + k] - base;
            b.Upper0[k] = b.Idx0[k] > 7 ? -1 : 0;
            b.Upper1[k] = b.Idx1[k] > 7 ? -1 : 0;
            b.W0[k] = 1 - t.W[x + k];
            b.W1[k] = t.W[x + k];
        }
        blocks.push_back(b);
    }
    return blocks;
}

// Picks 8 values from the 16 at lo, hi by indices 0..15; upper marks the
// indices above 7.
__attribute__((target("avx2"))) inline __m256 Pick(__m256 lo, __m256 hi, const std::int32_t* idx,
                                                   const std::int32_t* upper) {
    const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(idx));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, i), _mm256_permutevar8x32_ps(hi, i),
                            _mm256_load_ps(reinterpret_cast<const float*>(upper)));
}

// Columns of the blocks of one source row, its three channels side by side
// so their loads are in flight together; multiplies and adds in the order of
// the scalar form (no fused multiply-add), so the values are the same.
__attribute__((target("avx2"))) void HorizontalAvx2(const float* const s[3], const Block8* blocks, int count,
                                                    float* const h[3]) {
    for (int k = 0; k < count; ++k) {
        const Block8& b = blocks[k];
        const __m256 w0 = _mm256_load_ps(b.W0), w1 = _mm256_load_ps(b.W1);
        for (int ch = 0; ch < 3; ++ch) {
            const __m256 lo = _mm256_loadu_ps(s[ch] + b.Base), hi = _mm256_loadu_ps(s[ch] + b.Base + 8);
            const __m256 left = Pick(lo, hi, b.Idx0, b.Upper0);
            const __m256 right = Pick(lo, hi, b.Idx1, b.Upper1);
            _mm256_storeu_ps(h[ch] + 8 * k, _mm256_add_ps(_mm256_mul_ps(w0, left), _mm256_mul_ps(w1, right)));
        }
    }
}

// Eight columns of one channel: blended, stretched into d, returned unstretched.
__attribute__((target("avx2"))) inline __m256 BlendStretch8(const float* upper, const float* lower, __m256 w0,
                                                             __m256 w1, __m256 low, __m256 gain, float* d) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(upper)),
                                   _mm256_mul_ps(w1, _mm256_loadu_ps(lower)));
    const __m256 t = _mm256_mul_ps(_mm256_sub_ps(v, low), gain);
    // max(0, t) and min(255, t) keep a NaN t, as std::clamp does.
    _mm256_storeu_ps(d, _mm256_min_ps(_mm256_set1_ps(255.0f), _mm256_max_ps(_mm256_setzero_ps(), t)));
    return v;
}

// Vertical blend of the upper rows h and lower rows l, stretch and bins of
// one tensor row, 32 columns at a time, with the tails of those bins counted
// into tails when given; returns the first column left undone. Same
// operations and NaN handling as the SSE2 loop of FillRows.
__attribute__((target("avx2"))) int VerticalAvx2(const float* const h[3], const float* const l[3], int pw,
                                                 float wy, float low, float gain, float* const d[3],
                                                 std::uint8_t* bins, TailCounts* tails) {
    const __m256 w0 = _mm256_set1_ps(1 - wy), w1 = _mm256_set1_ps(wy);
    const __m256 lowV = _mm256_set1_ps(low), gainV = _mm256_set1_ps(gain);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f), k = _mm256_set1_ps(85.0f);
    // Unsigned byte compares: v < 20 where min(v, 19) is v, v > 225 where
    // max(v, 226) is v.
    const __m256i darkTop = _mm256_set1_epi8(kDarkBelow - 1);
    const __m256i brightBottom = _mm256_set1_epi8(static_cast<char>(kBrightAbove + 1));
    std::uint32_t dark = 0, bright = 0;
    int x = 0;
    for (; x + 32 <= pw; x += 32) {
        __m256i q[4];
        for (int j = 0; j < 4; ++j) {
            const int i = x + 8 * j;
            const __m256 b = BlendStretch8(h[0] + i, l[0] + i, w0, w1, lowV, gainV, d[0] + i);
            const __m256 g = BlendStretch8(h[1] + i, l[1] + i, w0, w1, lowV, gainV, d[1] + i);
            const __m256 r = BlendStretch8(h[2] + i, l[2] + i, w0, w1, lowV, gainV, d[2] + i);
            // max(m, 0) gives 0 for a NaN m, as MeanBin does.
            const __m256 m = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(r, g), b), k);
            q[j] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(m, zero), top));
        }
        // The packs interleave the 128-bit lanes: the 32 bins land in another
        // order, which a histogram does not see.
        const __m256i lo = _mm256_packs_epi32(q[0], q[1]), hi = _mm256_packs_epi32(q[2], q[3]);
        const __m256i packed = _mm256_packus_epi16(lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + x), packed);
        if (tails) {
            const __m256i isDark = _mm256_cmpeq_epi8(_mm256_min_epu8(packed, darkTop), packed);
            const __m256i isBright = _mm256_cmpeq_epi8(_mm256_max_epu8(packed, brightBottom), packed);
            dark += static_cast<std::uint32_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(isDark))));
            bright +=
                static_cast<std::uint32_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(isBright))));
        }
    }
    if (tails) {
        tails->Dark += dark;
        tails->Bright += bright;
    }
    return x;
}
#endif

// What every row of one fill shares.
struct FillJob {
    const Taps* Tx;
    const Taps* Ty;
    const float* Pairs;
    int VectorEnd;
    float* Planes[3];
    const float* Sources[3];
    int Sw, Pw, Ph, ClearW, ClearBelow;
#if defined(SELVANO_YUNET_AVX2)
    // Set when the CPU has AVX2: the columns it resamples, and the row loop.
    const Block8* Blocks = nullptr;
    int BlockCount = 0;
    bool Avx2 = false;
#endif
};

// Tensor rows first..last: the picture stretched by (low, gain), its
// bins into sink, and the zero rows below it.
void FillRows(const FillJob& job, int first, int last, float low, float gain, BinSink sink) {
    constexpr int side = YuNetDetector::Side;
    const int pw = job.Pw;
    // Horizontally resampled source rows, two per channel, kept while
    // the next output row still uses them.
    std::vector<float> scratch(static_cast<std::size_t>(pw) * 6);
    std::vector<std::uint8_t> bins(static_cast<std::size_t>(pw));
    int cached[2] = {-1, -1};
    // Slot of the upper row; the lower one is in the other slot.
    int upper = 0;
    auto horizontal = [&](int slot, int sy) {
        const std::size_t off = static_cast<std::size_t>(sy) * job.Sw;
        const float* s[3];
        float* h[3];
        for (int ch = 0; ch < 3; ++ch) {
            s[ch] = job.Sources[ch] + off;
            h[ch] = scratch.data() + static_cast<std::size_t>(2 * ch + slot) * pw;
        }
        int x = 0;
#if defined(SELVANO_YUNET_AVX2)
        if (job.BlockCount > 0) {
            HorizontalAvx2(s, job.Blocks, job.BlockCount, h);
            x = 8 * job.BlockCount;
        }
#endif
        for (int ch = 0; ch < 3; ++ch) Horizontal(s[ch], *job.Tx, job.Pairs, job.VectorEnd, h[ch], pw, x);
    };
    for (int y = first; y < last; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * side;
        if (y >= job.Ph) {
            for (float* p : job.Planes) std::fill(p + row, p + row + job.ClearBelow, 0.0f);
            continue;
        }
        const int y0 = job.Ty->I0[y], y1 = job.Ty->I1[y];
        if (cached[0] != y0 || cached[1] != y1) {
            if (cached[1] == y0) {
                upper = 1 - upper;
            } else {
                horizontal(upper, y0);
            }
            horizontal(1 - upper, y1);
            cached[0] = y0;
            cached[1] = y1;
        }
        const float wy = job.Ty->W[y];
        const float* h[3];
        const float* l[3];
        float* d[3];
        for (int ch = 0; ch < 3; ++ch) {
            h[ch] = scratch.data() + static_cast<std::size_t>(2 * ch + upper) * pw;
            l[ch] = scratch.data() + static_cast<std::size_t>(2 * ch + 1 - upper) * pw;
            d[ch] = job.Planes[ch] + row;
            std::fill(d[ch] + pw, d[ch] + job.ClearW, 0.0f);
        }
        // The same grouping as Img::ResizeMap, so the values match it.
        auto vertical = [&](int ch, int x) { return (1 - wy) * h[ch][x] + wy * l[ch][x]; };
        auto stretch = [&](float v) { return std::clamp((v - low) * gain, 0.0f, 255.0f); };
        int x = 0;
        // Columns whose tails are already counted.
        int counted = 0;
#if defined(SELVANO_YUNET_AVX2)
        if (job.Avx2) {
            x = VerticalAvx2(h, l, pw, wy, low, gain, d, bins.data(), sink.Tails);
            if (sink.Tails) counted = x;
        }
#endif
#if defined(__SSE2__)
        {
            // Four pixels at a time: resampled, binned and stretched in registers.
            const __m128 w0 = _mm_set1_ps(1 - wy), w1 = _mm_set1_ps(wy);
            const __m128 lowV = _mm_set1_ps(low), gainV = _mm_set1_ps(gain);
            const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), k = _mm_set1_ps(85.0f);
            auto lerp = [&](int ch, int i) {
                __m128 upper = _mm_mul_ps(w0, _mm_loadu_ps(h[ch] + i));
                return _mm_add_ps(upper, _mm_mul_ps(w1, _mm_loadu_ps(l[ch] + i)));
            };
            // max(0, v) and min(255, v) keep a NaN v, as std::clamp does.
            auto store = [&](int ch, int i, __m128 v) {
                __m128 t = _mm_mul_ps(_mm_sub_ps(v, lowV), gainV);
                _mm_storeu_ps(d[ch] + i, _mm_min_ps(top, _mm_max_ps(zero, t)));
            };
            // max(v, 0) gives 0 for a NaN v, as MeanBin does.
            auto four = [&](int i) {
                __m128 b = lerp(0, i), g = lerp(1, i), r = lerp(2, i);
                store(0, i, b);
                store(1, i, g);
                store(2, i, r);
                __m128 m = _mm_mul_ps(_mm_add_ps(_mm_add_ps(r, g), b), k);
                return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(m, zero), top));
            };
            for (; x + 16 <= pw; x += 16) {
                __m128i lo = _mm_packs_epi32(four(x), four(x + 4));
                __m128i hi = _mm_packs_epi32(four(x + 8), four(x + 12));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(bins.data() + x), _mm_packus_epi16(lo, hi));
            }
        }
#endif
        for (; x < pw; ++x) {
            const float b = vertical(0, x), g = vertical(1, x), r = vertical(2, x);
            if (sink) bins[x] = static_cast<std::uint8_t>(MeanBin(r, g, b));
            d[0][x] = stretch(b);
            d[1][x] = stretch(g);
            d[2][x] = stretch(r);
        }
        if (sink.Full) sink.Full->Add(bins.data(), pw);
        if (sink.Tails) sink.Tails->Add(bins.data() + counted, pw - counted);
    }
}

// Writes the picture of image into tensor with the values of resizing each
// plane with Img::ResizeMap, taking Levels of the result and stretching, but
// resampled straight into the tensor with the histogram gathered while the
// rows are still in cache. Outside the picture the tensor is made zero where
// it may not be: only inside the first dirtyW columns of the first dirtyH rows.
//
// Most photos span the range and are not stretched, so the first pass writes
// the unstretched values and counts only the histogram's tails, which tell
// such a photo apart. Any other picture is resampled a second time for its
// histogram, and a third time if it is stretched.
void FillTensor(const Rgb& image, const Fit& fit, float* tensor, int dirtyW, int dirtyH) {
    constexpr int side = YuNetDetector::Side;
    const int sw = image.Width, sh = image.Height, pw = fit.Width, ph = fit.Height;
    const Taps tx = TapsOf(sw, pw);
    const Taps ty = TapsOf(sh, ph);
    std::vector<float> pairs(2 * static_cast<std::size_t>(pw));
    int vectorEnd = 0;
    for (int x = 0; x < pw; ++x) {
        pairs[2 * x] = 1 - tx.W[x];
        pairs[2 * x + 1] = tx.W[x];
        if (vectorEnd == x && tx.I1[x] == tx.I0[x] + 1) vectorEnd = x + 1;
    }
    float* const planes[3] = {tensor, tensor + kPlane, tensor + 2 * kPlane};
    const float* const sources[3] = {image.B.data(), image.G.data(), image.R.data()};
    const int clearW = std::max(pw, std::min(dirtyW, side));
    const int clearH = std::max(ph, std::min(dirtyH, side));
    const int clearBelow = std::min(dirtyW, side);

    FillJob job{&tx, &ty, pairs.data(), vectorEnd, {planes[0], planes[1], planes[2]},
                {sources[0], sources[1], sources[2]}, sw, pw, ph, clearW, clearBelow};
#if defined(SELVANO_YUNET_AVX2)
    std::vector<Block8> blocks;
    if (HasAvx2()) {
        blocks = BlocksOf(tx, sw, pw);
        job.Blocks = blocks.data();
        job.BlockCount = static_cast<int>(blocks.size());
        job.Avx2 = true;
    }
#endif
    const std::size_t n = static_cast<std::size_t>(pw) * ph;
    std::mutex merge;
    TailCounts tails;
    // Each chunk resamples its first source rows afresh, so chunks keep at
    // least 16 rows even at the end of the loop.
    constexpr int kMinRows = 16;
    Par::RowsTapered(clearH, kMinRows, [&](int first, int last) {
        TailCounts local;
        FillRows(job, first, last, 0.0f, 255.0f, {nullptr, &local});
        std::lock_guard lock(merge);
        tails.Dark += local.Dark;
        tails.Bright += local.Bright;
    });
    if (tails.SpanTheRange(n)) return;

    Histogram hist{};
    Par::RowsTapered(ph, kMinRows, [&](int first, int last) {
        LocalHistogram local;
        FillRows(job, first, last, 0.0f, 255.0f, {&local, nullptr});
        std::lock_guard lock(merge);
        local.MergeInto(hist);
    });
    const auto levels = LevelsOf(hist, n);
    const float low = levels.first;
    const float gain = 255.0f / std::max(0.001f, levels.second - low);
    if (low == 0.0f && gain == 255.0f) return;
    Par::RowsTapered(ph, kMinRows, [&](int first, int last) { FillRows(job, first, last, low, gain, {}); });
}

std::vector<Face> DecodeViews(const OutputViews& outputs, float scale, float scoreThreshold,
                              float overlapThreshold) {
    constexpr int side = YuNetDetector::Side;
    std::vector<Face> candidates;
    // Below this product the score is below the threshold whatever the
    // rounding of the square root (a relative margin of 2^-20 against its
    // half ulp); 0 when the threshold leaves no such room.
    const float nearThreshold =
        scoreThreshold > 0.0f ? scoreThreshold * scoreThreshold * (1.0f - 0x1p-20f) : 0.0f;
    for (int s : kStrides) {
        int n = side / s;
        std::size_t cells = static_cast<std::size_t>(n) * n;
        std::string suffix = std::to_string(s);
        const auto cls = Output(outputs, "cls_" + suffix, cells);
        const auto obj = Output(outputs, "obj_" + suffix, cells);
        const auto bbox = Output(outputs, "bbox_" + suffix, cells * 4);
        const auto kps = Output(outputs, "kps_" + suffix, cells * 10);
        float fs = static_cast<float>(s);
        for (int row = 0; row < n; ++row) {
            for (int col = 0; col < n; ++col) {
                std::size_t i = static_cast<std::size_t>(row) * n + col;
                const float p = std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f);
                // Almost every cell is far below the threshold: its square
                // root is not needed to tell.
                if (p < nearThreshold) continue;
                float score = std::sqrt(p);
                if (!(score >= scoreThreshold)) continue;
                float cx = (static_cast<float>(col) + bbox[4 * i]) * fs;
                float cy = (static_cast<float>(row) + bbox[4 * i + 1]) * fs;
                float w = std::exp(bbox[4 * i + 2]) * fs;
                float h = std::exp(bbox[4 * i + 3]) * fs;
                Face f;
                f.X = (cx - w * 0.5f) / scale;
                f.Y = (cy - h * 0.5f) / scale;
                f.W = w / scale;
                f.H = h / scale;
                f.Score = score;
                for (int k = 0; k < 5; ++k) {
                    f.Kps[2 * k] = (static_cast<float>(col) + kps[10 * i + 2 * k]) * fs / scale;
                    f.Kps[2 * k + 1] = (static_cast<float>(row) + kps[10 * i + 2 * k + 1]) * fs / scale;
                }
                candidates.push_back(f);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Face& a, const Face& b) { return a.Score > b.Score; });
    std::vector<Face> kept;
    for (const Face& c : candidates) {
        bool keep = std::all_of(kept.begin(), kept.end(),
                                [&](const Face& k) { return YuNetDetector::IoU(c, k) < overlapThreshold; });
        if (keep) kept.push_back(c);
    }
    return kept;
}

}  // namespace

YuNetDetector::Input YuNetDetector::Prepare(const Rgb& image) {
    Input in;
    Prepare(image, in);
    return in;
}

void YuNetDetector::Prepare(const Rgb& image, Input& in) {
    const Fit fit = FitOf(image);
    // Outside its picture a prepared tensor is zero.
    int dirtyW = Side, dirtyH = Side;
    if (in.Tensor.size() == 3 * kPlane) {
        dirtyW = in.Width;
        dirtyH = in.Height;
    } else {
        in.Tensor.resize(3 * kPlane);
    }
    // Marked whole until filled, so a failure leaves nothing taken as zero.
    in.Width = in.Height = Side;
    FillTensor(image, fit, in.Tensor.data(), dirtyW, dirtyH);
    in.Scale = fit.Scale;
    in.Width = fit.Width;
    in.Height = fit.Height;
}

std::vector<Face> YuNetDetector::Decode(const Outputs& outputs, float scale, float scoreThreshold,
                                        float overlapThreshold) {
    OutputViews views;
    views.reserve(outputs.size());
    for (const auto& [name, values] : outputs) views.emplace_back(name, values);
    return DecodeViews(views, scale, scoreThreshold, overlapThreshold);
}

std::vector<Face> YuNetDetector::Detect(const Rgb& image, float scoreThreshold,
                                        float overlapThreshold) const {
    // Kept for the thread's next call: clearing the pages of a fresh tensor
    // costs more than filling it.
    thread_local Input in;
    Prepare(image, in);
    return pool_.Run("yunet", [&](Ort::Session& session) {
        std::array<std::int64_t, 4> shape{1, 3, Side, Side};
        auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, in.Tensor.data(), in.Tensor.size(),
                                                           shape.data(), shape.size());
        const OrtNames io(session);
        const std::vector<const char*>& names = io.Outputs;
        const std::size_t count = names.size();
        const char* inputName = "input";
        auto values = session.Run(Ort::RunOptions{nullptr}, &inputName, &input, 1, names.data(),
                                  names.size());
        // Decoded in place, before the runtime releases the outputs.
        OutputViews views;
        views.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t len = values[i].GetTensorTypeAndShapeInfo().GetElementCount();
            views.emplace_back(names[i], std::span<const float>(values[i].GetTensorData<float>(), len));
        }
        return DecodeViews(views, in.Scale, scoreThreshold, overlapThreshold);
    });
}

}  // namespace selvano
