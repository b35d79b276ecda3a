#include "core/imaging/img.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/area_weights.h"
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
// Two rows' doubles, whose lanes compute exactly as scalars do.
using RowPair = double __attribute__((vector_size(16)));

// Horizontal running box sums of 2P rows from y, a pair of rows per vector:
// the chains overlap and the divisions go two at a time, while each lane's
// arithmetic is that of a single row. value(i) gives the input at pixel i.
template <int P, typename Value>
void BoxRowLanes(const Value& value, float* out, int w, int r, int y) {
    const int edge = std::min(r, w - 1);
    std::size_t row[2 * P];
    for (int k = 0; k < 2 * P; ++k) row[k] = static_cast<std::size_t>(y + k) * w;
    auto at = [&](int p, int j) {
        return RowPair{value(row[2 * p] + j), value(row[2 * p + 1] + j)};
    };
    RowPair sum[P];
    for (int p = 0; p < P; ++p) sum[p] = RowPair{0, 0};
    for (int j = 0; j <= edge; ++j)
        for (int p = 0; p < P; ++p) sum[p] += at(p, j);
    for (int j = 0; j < w; ++j) {
        const double n = std::min(j + r, w - 1) - std::max(j - r, 0) + 1;
        for (int p = 0; p < P; ++p) {
            const RowPair mean = sum[p] / RowPair{n, n};
            out[row[2 * p] + j] = static_cast<float>(mean[0]);
            out[row[2 * p + 1] + j] = static_cast<float>(mean[1]);
        }
        if (j + r + 1 < w)
            for (int p = 0; p < P; ++p) sum[p] += at(p, j + r + 1);
        if (j - r >= 0)
            for (int p = 0; p < P; ++p) sum[p] -= at(p, j - r);
    }
}

// Horizontal running box sums of rows first..last-1, eight rows at a time.
template <typename Value>
void BoxRowsHorizontal(const Value& value, float* out, int w, int r, int first, int last) {
    int y = first;
    for (; y + 8 <= last; y += 8) BoxRowLanes<4>(value, out, w, r, y);
    if (y + 4 <= last) {
        BoxRowLanes<2>(value, out, w, r, y);
        y += 4;
    }
    if (y + 2 <= last) {
        BoxRowLanes<1>(value, out, w, r, y);
        y += 2;
    }
    if (y < last) {
        const int edge = std::min(r, w - 1);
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
    // A column run is short and each row's run lies in a different page,
    // which the hardware prefetcher does not follow: the row added a few
    // steps on and the row written are fetched ahead.
    constexpr int ahead = 4;
    for (int i = 0; i < h; ++i) {
        if (i + r + 1 + ahead < h) {
            const float* next = in + static_cast<std::size_t>(i + r + 1 + ahead) * w + c0;
            float* later = out + static_cast<std::size_t>(std::min(i + ahead, h - 1)) * w + c0;
            for (int j = 0; j < n; j += 16) {
                __builtin_prefetch(next + j);
                __builtin_prefetch(later + j, 1);
            }
        }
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

// The block an Img::ScratchReuse keeps on this thread.
struct KeptScratch {
    int Scopes = 0;
    float* Block = nullptr;
    std::size_t Size = 0;

    void Free() {
        if (Block != nullptr) PixelAllocator<float>().deallocate(Block, Size);
        Block = nullptr;
        Size = 0;
    }
};

thread_local KeptScratch kept;

// Uninitialised floats straight from the pixel allocator, or the block kept
// on this thread: no zero fill on the calling thread, the row workers touch
// fresh pages first.
class Scratch {
public:
    explicit Scratch(std::size_t n) : n_(n), p_(nullptr) {
        if (n == 0) return;
        if (kept.Block != nullptr && kept.Size >= n) {
            p_ = kept.Block;
            n_ = kept.Size;
            kept.Block = nullptr;
            kept.Size = 0;
            return;
        }
        // A kept block too small for this one is not wanted later either.
        kept.Free();
        p_ = PixelAllocator<float>().allocate(n);
    }
    ~Scratch() {
        if (p_ == nullptr) return;
        if (kept.Scopes > 0 && n_ > kept.Size) {
            kept.Free();
            kept.Block = p_;
            kept.Size = n_;
        } else {
            PixelAllocator<float>().deallocate(p_, n_);
        }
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

// Box mean of value(i) over a w x h map into out; across is scratch of
// w * h values. The horizontal sweep reads every input before the vertical
// one writes, so out may hold the input itself.
template <typename Value>
void BoxOf(const Value& value, int w, int h, int r, float* across, float* out) {
    const std::size_t n = Area(w, h);
    if (n == 0) return;
    if (r == 0) {
        Par::Rows(h, [&](int first, int last) {
            for (std::size_t i = static_cast<std::size_t>(first) * w, e = static_cast<std::size_t>(last) * w; i < e;
                 ++i)
                out[i] = value(i);
        });
        return;
    }
    Par::Rows(h, [&](int first, int last) { BoxRowsHorizontal(value, across, w, r, first, last); });
    Par::Rows(w, [&](int c0, int c1) { BoxColumnsVertical(across, out, w, h, r, c0, c1); });
}

// Two doubles and four floats, whose lanes compute exactly as scalars do.
using Double2 = double __attribute__((vector_size(16)));
using Float4 = float __attribute__((vector_size(16)));

// The padded plane count of BoxPlanes' input rows: planes in pairs.
template <int K>
constexpr int PaddedPlanes = (K + 1) / 2 * 2;

// Box means of K planes in one sweep each way, every plane with exactly the
// arithmetic of BoxOf, two planes per vector lane pair in the horizontal
// sweep. rows(y, buf) fills buf with row y of every plane interleaved, plane
// k of column x at buf[x * PaddedPlanes<K> + k] (a padding plane is left as
// is). emit(i, c0, c1, means) receives row i's means over columns c0..c1
// plane by plane, plane k of column c0 + j at means[k * (c1 - c0) + j], so
// that emit reads every plane as a run. across is scratch of K * w * h
// floats that holds the horizontal means interleaved the same way, so that
// the vertical sweep reads two runs per row instead of 2K.
template <int K, typename RowsFn, typename Emit>
void BoxPlanes(const RowsFn& rows, int w, int h, int r, float* across, const Emit& emit) {
    if (w == 0 || h == 0) return;
    constexpr int KP = PaddedPlanes<K>;
    constexpr int P = KP / 2;
    const std::size_t stride = static_cast<std::size_t>(K) * w;
    Par::Rows(h, [&](int first, int last) {
        std::vector<float> buf(static_cast<std::size_t>(KP) * w, 0.0f);
        const float* in = buf.data();
        int edge = std::min(r, w - 1);
        auto load = [&](int j, int p) {
            const float* v = in + static_cast<std::size_t>(j) * KP + 2 * p;
            return Double2{v[0], v[1]};
        };
        for (int y = first; y < last; ++y) {
            rows(y, buf.data());
            float* out = across + static_cast<std::size_t>(y) * stride;
            if (r == 0) {
                for (int j = 0; j < w; ++j)
                    for (int k = 0; k < K; ++k) out[j * K + k] = in[static_cast<std::size_t>(j) * KP + k];
                continue;
            }
            Double2 sum[P];
            for (int p = 0; p < P; ++p) {
                sum[p] = Double2{0, 0};
                for (int j = 0; j <= edge; ++j) sum[p] += load(j, p);
            }
            for (int j = 0; j < w; ++j) {
                double n = std::min(j + r, w - 1) - std::max(j - r, 0) + 1;
                Double2 nn{n, n};
                float* o = out + static_cast<std::size_t>(j) * K;
                for (int p = 0; p < P; ++p) {
                    Double2 q = sum[p] / nn;
                    o[2 * p] = static_cast<float>(q[0]);
                    if (2 * p + 1 < K) o[2 * p + 1] = static_cast<float>(q[1]);
                }
                if (j + r + 1 < w)
                    for (int p = 0; p < P; ++p) sum[p] += load(j + r + 1, p);
                if (j - r >= 0)
                    for (int p = 0; p < P; ++p) sum[p] -= load(j - r, p);
            }
        }
    });
    Par::Rows(w, [&](int c0, int c1) {
        const int m = c1 - c0;
        const std::size_t n = static_cast<std::size_t>(m) * K;
        std::vector<double> sums(n, 0.0);
        std::vector<float> means(n);
        auto row = [&](int i) { return across + static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(c0) * K; };
        if (r == 0) {
            for (int i = 0; i < h; ++i) {
                const float* src = row(i);
                for (int j = 0; j < m; ++j)
                    for (int k = 0; k < K; ++k) means[static_cast<std::size_t>(k) * m + j] = src[j * K + k];
                emit(i, c0, c1, static_cast<const float*>(means.data()));
            }
            return;
        }
        int edge = std::min(r, h - 1);
        for (int i = 0; i <= edge; ++i) {
            const float* src = row(i);
            for (std::size_t j = 0; j < n; ++j) sums[j] += src[j];
        }
        for (int i = 0; i < h; ++i) {
            double inv = 1.0 / (std::min(i + r, h - 1) - std::max(i - r, 0) + 1);
            for (int j = 0; j < m; ++j)
                for (int k = 0; k < K; ++k)
                    means[static_cast<std::size_t>(k) * m + j] = static_cast<float>(sums[j * K + k] * inv);
            emit(i, c0, c1, static_cast<const float*>(means.data()));
            if (i + r + 1 < h) {
                const float* add = row(i + r + 1);
                for (std::size_t j = 0; j < n; ++j) sums[j] += add[j];
            }
            if (i - r >= 0) {
                const float* sub = row(i - r);
                for (std::size_t j = 0; j < n; ++j) sums[j] -= sub[j];
            }
        }
    });
}

// An Rgb of w x h whose planes are still empty.
Rgb Sized(int w, int h) {
    Rgb img;
    img.Width = w;
    img.Height = h;
    return img;
}

std::array<const float*, 3> Planes(const Rgb& img) { return {img.R.data(), img.G.data(), img.B.data()}; }
std::array<float*, 3> MutablePlanes(Rgb& img) { return {img.R.data(), img.G.data(), img.B.data()}; }

// One blur-fusion step of w x h planes into newF and newB (a null plane of
// newB is not wanted). across is scratch of 7 * w * h floats.
void FusionStep(const std::array<const float*, 3>& I, const std::array<const float*, 3>& F,
                const std::array<const float*, 3>& Bk, const float* a, int w, int h, int r, float* across,
                const std::array<float*, 3>& newF, const std::array<float*, 3>& newB) {
    // Means of a and, per channel, of F·a and B·(1 − a), each product formed
    // in float.
    auto rows = [&](int y, float* buf) {
        std::size_t s = static_cast<std::size_t>(y) * w;
        const float* a0 = a + s;
        for (int x = 0; x < w; ++x) {
            float* d = buf + static_cast<std::size_t>(x) * PaddedPlanes<7>;
            d[0] = a0[x];
            for (int c = 0; c < 3; ++c) {
                d[1 + 2 * c] = F[c][s + x] * a0[x];
                d[2 + 2 * c] = Bk[c][s + x] * (1 - a0[x]);
            }
        }
    };
    BoxPlanes<7>(rows, w, h, r, across, [&](int i, int c0, int c1, const float* means) {
        const int m = c1 - c0;
        std::size_t base = static_cast<std::size_t>(i) * w + c0;
        const float* a0 = a + base;
        const float* pm = means;
        for (int c = 0; c < 3; ++c) {
            const float* pf = means + static_cast<std::size_t>(1 + 2 * c) * m;
            const float* pb = means + static_cast<std::size_t>(2 + 2 * c) * m;
            const float* Ic = I[c] + base;
            float* nf = newF[c] + base;
            float* nb = newB[c] == nullptr ? nullptr : newB[c] + base;
            // Four pixels per vector, each lane computing what the scalar
            // loop below does.
            int j = 0;
            for (; j + 4 <= m; j += 4) {
                Float4 ma, fa, ba, av, iv;
                std::memcpy(&ma, pm + j, sizeof ma);
                std::memcpy(&fa, pf + j, sizeof fa);
                std::memcpy(&ba, pb + j, sizeof ba);
                std::memcpy(&av, a0 + j, sizeof av);
                std::memcpy(&iv, Ic + j, sizeof iv);
                Float4 f1 = fa / (ma + 1e-5f);
                Float4 b1 = ba / (1 - ma + 1e-5f);
                Float4 x = f1 + av * (iv - av * f1 - (1 - av) * b1);
                const Float4 zero{0, 0, 0, 0};
                const Float4 one{1, 1, 1, 1};
                x = x < zero ? zero : (one < x ? one : x);
                for (int l = 0; l < 4; ++l) nf[j + l] = x[l];
                if (nb != nullptr)
                    for (int l = 0; l < 4; ++l) nb[j + l] = b1[l];
            }
            for (; j < m; ++j) {
                float av = a0[j];
                float f1 = pf[j] / (pm[j] + 1e-5f);
                float b1 = pb[j] / (1 - pm[j] + 1e-5f);
                nf[j] = std::clamp(f1 + av * (Ic[j] - av * f1 - (1 - av) * b1), 0.0f, 1.0f);
                if (nb != nullptr) nb[j] = b1;
            }
        }
    });
}

// Downsample's area-weighted reduction of C planes at once; each plane's sums
// are those of a reduction of that plane alone.
//
// Two neighbouring output pixels run side by side, one per vector lane, so
// that their sum chains overlap. Each lane adds the same products in the same
// order as a pixel on its own: the column taps are padded to a common count,
// and a padding tap adds an exact zero (its weight is 0 and its product is
// masked out, so even a NaN or infinite source value leaves the sums as they
// are; a sum is never -0, so adding +0 keeps it).
template <int C>
void AreaReduce(const float* const* src, float* const* dst, int srcW, int srcH, int dstW, int dstH) {
    const AreaWeights cols(srcW, dstW);
    const AreaWeights rows(srcH, dstH);
    // A single plane has its sum and weight chains to overlap already and
    // runs as fast one pixel at a time.
    const int pairs = C == 1 ? 0 : dstW / 2;
    const AreaPairTaps pairTaps(cols, pairs, 0);
    const int taps = pairTaps.Taps;
    const std::size_t* tapIndex = pairTaps.Column.data();
    const AreaDouble2* tapWeight = pairTaps.Weight.data();
    const AreaMask2* tapLive = pairTaps.Live.data();
    Par::Rows(dstH, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::size_t d = static_cast<std::size_t>(y) * dstW;
            for (int p = 0; p < pairs; ++p) {
                AreaDouble2 sum[C] = {};
                AreaDouble2 sumW = {};
                const std::size_t k0 = static_cast<std::size_t>(p) * taps;
                for (int a = rows.Start[y]; a < rows.Start[y + 1]; ++a) {
                    const std::size_t row = static_cast<std::size_t>(rows.Index[a]) * srcW;
                    const double wy = rows.Weight[a];
                    for (std::size_t k = k0; k < k0 + static_cast<std::size_t>(taps); ++k) {
                        const std::size_t i0 = row + tapIndex[2 * k];
                        const std::size_t i1 = row + tapIndex[2 * k + 1];
                        const AreaDouble2 wgt = wy * tapWeight[k];
                        const AreaMask2 live = tapLive[k];
                        for (int c = 0; c < C; ++c) {
                            const AreaDouble2 v = {src[c][i0], src[c][i1]};
                            // The product's bits where live, +0 where not.
                            sum[c] += reinterpret_cast<AreaDouble2>(reinterpret_cast<AreaMask2>(wgt * v) & live);
                        }
                        sumW += wgt;
                    }
                }
                for (int c = 0; c < C; ++c)
                    for (int l = 0; l < 2; ++l) dst[c][d + 2 * p + l] = static_cast<float>(sum[c][l] / sumW[l]);
            }
            for (int x = 2 * pairs; x < dstW; ++x) {
                double sum[C] = {};
                double sumW = 0;
                for (int a = rows.Start[y]; a < rows.Start[y + 1]; ++a) {
                    const std::size_t row = static_cast<std::size_t>(rows.Index[a]) * srcW;
                    const double wy = rows.Weight[a];
                    for (int b = cols.Start[x]; b < cols.Start[x + 1]; ++b) {
                        const double wgt = wy * cols.Weight[b];
                        const std::size_t i = row + cols.Index[b];
                        for (int c = 0; c < C; ++c) sum[c] += wgt * src[c][i];
                        sumW += wgt;
                    }
                }
                for (int c = 0; c < C; ++c) dst[c][d + x] = static_cast<float>(sum[c] / sumW);
            }
        }
    });
}

// ------------------------------------------------------------ strip kernels
//
// The guided filter and the foreground estimation run through fixed strips
// of output rows and keep no map-size intermediate: per column, running
// double sums of their quantities over the rows in reach; along a row, a
// running window over those column sums gives the box sums. Each strip
// starts its sums afresh, so its results depend on the strip layout (the map
// and the radii), never on which thread runs it or how many do.

// 1 / the size of the window of radius r clipped to 0..n-1, per position.
std::vector<double> InverseCounts(int n, int r) {
    std::vector<double> inv(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) inv[i] = 1.0 / (std::min(i + r, n - 1) - std::max(i - r, 0) + 1);
    return inv;
}

// strip(work, y0, y1) over the fixed strips of `rows` rows of an h-row map,
// each strip in the Par chunk that holds its first row; make() gives a
// chunk's buffers.
template <typename Make, typename Strip>
void ForEachStrip(int h, int rows, const Make& make, const Strip& strip) {
    Par::Rows(h, [&](int first, int last) {
        const int s0 = (first + rows - 1) / rows, s1 = (last + rows - 1) / rows;
        if (s0 >= s1) return;
        auto work = make();
        for (int s = s0; s < s1; ++s) strip(work, s * rows, std::min(h, (s + 1) * rows));
    });
}

// Sums down columns x0..x1-1 of P pairs of quantities per column, over the
// rows within r of one row; moved down a row at a time, or started afresh
// where that adds fewer rows. row(y, x0, x1, sign, sums) adds row y's
// quantities times sign (1 or -1, so taking away is exact) to the sums.
template <int P>
class ColumnSums {
public:
    explicit ColumnSums(int w) : sums_(static_cast<std::size_t>(w) * P) {}
    void Restart() { at_ = -1; }
    const Double2* Data() const { return sums_.data(); }
    template <typename Row>
    void MoveTo(int y, int r, int h, int x0, int x1, const Row& row) {
        Double2* s = sums_.data();
        if (at_ >= 0 && 2 * (y - at_) <= 2 * r + 1) {
            for (int c = at_; c < y; ++c) {
                if (c + r + 1 < h) row(c + r + 1, x0, x1, 1.0, s);
                if (c - r >= 0) row(c - r, x0, x1, -1.0, s);
            }
        } else {
            std::fill(s + static_cast<std::size_t>(x0) * P, s + static_cast<std::size_t>(x1) * P, Double2{0, 0});
            for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) row(k, x0, x1, 1.0, s);
        }
        at_ = y;
    }

private:
    std::vector<Double2> sums_;
    int at_ = -1;
};

// The sums of P pairs over columns x - r .. x + r (clipped to 0..w-1) of
// column sums, moved along a row from x0.
template <int P>
struct RowWindow {
    Double2 S[P];
    const Double2* Sums;
    int W;
    int R;

    RowWindow(const Double2* sums, int w, int r, int x0) : Sums(sums), W(w), R(r) {
        for (Double2& s : S) s = Double2{0, 0};
        for (int j = std::max(0, x0 - r); j <= std::min(w - 1, x0 + r); ++j)
            for (int k = 0; k < P; ++k) S[k] += sums[static_cast<std::size_t>(j) * P + k];
    }
    // From column x to x + 1.
    void Next(int x) {
        if (x + R + 1 < W)
            for (int k = 0; k < P; ++k) S[k] += Sums[static_cast<std::size_t>(x + R + 1) * P + k];
        if (x - R >= 0)
            for (int k = 0; k < P; ++k) S[k] -= Sums[static_cast<std::size_t>(x - R) * P + k];
    }
};

// Adds sign times a ring row of 2P floats per column, columns x0..x1-1, to
// column sums of P pairs.
template <int P>
void AddRingRow(const float* row, int x0, int x1, double sign, Double2* sums) {
    const Double2 s{sign, sign};
    for (int x = x0; x < x1; ++x) {
        const float* v = row + static_cast<std::size_t>(x) * 2 * P;
        Double2* c = sums + static_cast<std::size_t>(x) * P;
        for (int k = 0; k < P; ++k) c[k] += Double2{v[2 * k], v[2 * k + 1]} * s;
    }
}

// ------------------------------------------------------------ guided filter
//
// Per column, the sums of R, G, B, p and their products; along a row, their
// means are solved per pixel for the coefficients; a ring of the last 2r + 1
// coefficient rows, with column sums of its own, gives their means for each
// output row. Only the trimap's 0.5 band needs an estimate, so only
// coefficients within r of it are solved, and input rows no such
// coefficient reaches are not summed.

// The 13 sums of a column as 7 pairs: {R, G}, {B, p}, {Rp, Gp}, {Bp, RR},
// {RG, RB}, {GG, GB}, {BB, 0}.
constexpr int kGuidedPairs = 7;
// Pixels whose means are solved together.
constexpr int kGuidedBlock = 64;

struct GuidedMaps {
    const float* R;
    const float* G;
    const float* B;
    const float* P;
    const float* T;
    const float* Wt;
    float* Out;
    int W;
    int H;
    int Rad;
    double Eps;
    float ConfRef;
    std::vector<double> InvCols;
    std::vector<double> InvRows;
};

// Row y's 13 quantities of columns x0..x1-1, times sign, into column sums.
void GuidedInputRow(const GuidedMaps& m, int y, int x0, int x1, double sign, Double2* sums) {
    const std::size_t s = static_cast<std::size_t>(y) * m.W;
    const float* R = m.R + s;
    const float* G = m.G + s;
    const float* B = m.B + s;
    const float* P = m.P + s;
    const Double2 sg{sign, sign};
    for (int x = x0; x < x1; ++x) {
        const double r = R[x], g = G[x], b = B[x], q = P[x];
        const Double2 rg{r, g}, gb{g, b};
        const Double2 v[kGuidedPairs] = {rg,      Double2{b, q}, rg * q, Double2{b * q, r * r},
                                         gb * r,  gb * g,        Double2{b * b, 0}};
        Double2* c = sums + static_cast<std::size_t>(x) * kGuidedPairs;
        for (int k = 0; k < kGuidedPairs; ++k) c[k] += v[k] * sg;
    }
}

// Loads two consecutive doubles.
Double2 LoadPair(const double* p) {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Solves n pixels' means (plane k of pixel i at means[k * kGuidedBlock + i])
// for a, b and the confidence, stored at out[4 * i ..] and conf[i].
void GuidedSolve(const double* means, int n, double eps, float confRef, float* out, float* conf) {
    auto solve = [eps](const auto& mv, auto& ar, auto& ag, auto& ab, auto& bv, auto& var) {
        const auto mR = mv(0), mG = mv(1), mB = mv(2), mp = mv(3);
        const auto cRp = mv(4) - mR * mp, cGp = mv(5) - mG * mp, cBp = mv(6) - mB * mp;
        const auto vRR = mv(7) - mR * mR, cRG = mv(8) - mR * mG, cRB = mv(9) - mR * mB;
        const auto vGG = mv(10) - mG * mG, cGB = mv(11) - mG * mB, vBB = mv(12) - mB * mB;
        const auto sRR = vRR + eps, sGG = vGG + eps, sBB = vBB + eps;
        const auto c00 = sGG * sBB - cGB * cGB;
        const auto c01 = cGB * cRB - cRG * sBB;
        const auto c02 = cRG * cGB - sGG * cRB;
        const auto c11 = sBB * sRR - cRB * cRB;
        const auto c12 = cRB * cRG - sRR * cGB;
        const auto c22 = sGG * sRR - cRG * cRG;
        const auto det = sRR * c00 + cRG * c01 + cRB * c02;
        ar = (c00 * cRp + c01 * cGp + c02 * cBp) / det;
        ag = (c01 * cRp + c11 * cGp + c12 * cBp) / det;
        ab = (c02 * cRp + c12 * cGp + c22 * cBp) / det;
        bv = mp - ar * mR - ag * mG - ab * mB;
        var = vRR + vGG + vBB;
    };
    auto confOf = [confRef](double var) {
        return confRef > 0 ? std::min(1.0f, std::max(0.0f, static_cast<float>(var)) / confRef) : 1.0f;
    };
    auto store = [&](int i, double ar, double ag, double ab, double bv, double var) {
        float* o = out + 4 * i;
        o[0] = static_cast<float>(ar);
        o[1] = static_cast<float>(ag);
        o[2] = static_cast<float>(ab);
        o[3] = static_cast<float>(bv);
        conf[i] = confOf(var);
    };
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        Double2 ar, ag, ab, bv, var;
        solve([&](int k) { return LoadPair(means + k * kGuidedBlock + i); }, ar, ag, ab, bv, var);
        store(i, ar[0], ag[0], ab[0], bv[0], var[0]);
        store(i + 1, ar[1], ag[1], ab[1], bv[1], var[1]);
    }
    for (; i < n; ++i) {
        double ar, ag, ab, bv, var;
        solve([&](int k) { return means[k * kGuidedBlock + i]; }, ar, ag, ab, bv, var);
        store(i, ar, ag, ab, bv, var);
    }
}

// The buffers of one run of strips.
struct GuidedWork {
    ColumnSums<kGuidedPairs> Sums;
    std::vector<Double2> CoefSums;  // {aR, aG}, {aB, b} per column
    std::vector<float> Ring;        // 2r + 1 rows of 4 floats per column
    std::vector<float> Conf;        // 2r + 1 rows of w
    std::vector<std::pair<int, int>> RingSpan;
    std::vector<std::pair<int, int>> Band;   // per output row of the strip
    std::vector<std::pair<int, int>> Reach;  // per coefficient row of the strip
    std::vector<double> Means;

    GuidedWork(int w, int r, int strip)
        : Sums(w),
          CoefSums(static_cast<std::size_t>(w) * 2),
          Ring(static_cast<std::size_t>(2 * r + 1) * w * 4),
          Conf(static_cast<std::size_t>(2 * r + 1) * w),
          RingSpan(static_cast<std::size_t>(2 * r + 1)),
          Band(static_cast<std::size_t>(strip)),
          Reach(static_cast<std::size_t>(strip + 2 * r)),
          Means(static_cast<std::size_t>(13) * kGuidedBlock) {}
};

// Coefficients of row cy over columns x0..x1-1 into ring row ring (4 floats
// per column) and conf; the column sums hold the rows in reach of cy.
void GuidedCoefRow(const GuidedMaps& m, GuidedWork& work, int cy, int x0, int x1, float* ring, float* conf) {
    RowWindow<kGuidedPairs> win(work.Sums.Data(), m.W, m.Rad, x0);
    double* means = work.Means.data();
    const double invRow = m.InvRows[cy];
    for (int bx = x0; bx < x1; bx += kGuidedBlock) {
        const int n = std::min(kGuidedBlock, x1 - bx);
        for (int i = 0; i < n; ++i) {
            const int x = bx + i;
            const double f = invRow * m.InvCols[x];
            for (int k = 0; k < kGuidedPairs; ++k) {
                const Double2 v = win.S[k] * f;
                means[2 * k * kGuidedBlock + i] = v[0];
                if (2 * k + 1 < 13) means[(2 * k + 1) * kGuidedBlock + i] = v[1];
            }
            win.Next(x);
        }
        GuidedSolve(means, n, m.Eps, m.ConfRef, ring + 4 * static_cast<std::size_t>(bx), conf + bx);
    }
}

// Output row y: the trimap where it is not 0.5, the band's estimate where it
// is; the coefficient sums hold the rows in reach of y.
void GuidedOutputRow(const GuidedMaps& m, GuidedWork& work, int y, std::pair<int, int> band, const float* conf) {
    const int w = m.W;
    const std::size_t s = static_cast<std::size_t>(y) * w;
    const float* T = m.T + s;
    float* o = m.Out + s;
    const auto [x0, x1] = band;
    if (x0 >= x1) {
        std::memcpy(o, T, static_cast<std::size_t>(w) * sizeof(float));
        return;
    }
    std::memcpy(o, T, static_cast<std::size_t>(x0) * sizeof(float));
    std::memcpy(o + x1, T + x1, static_cast<std::size_t>(w - x1) * sizeof(float));
    RowWindow<2> win(work.CoefSums.data(), w, m.Rad, x0);
    const float* R = m.R + s;
    const float* G = m.G + s;
    const float* B = m.B + s;
    const float* P = m.P + s;
    const float* Wt = m.Wt == nullptr ? nullptr : m.Wt + s;
    const double invRow = m.InvRows[y];
    for (int x = x0; x < x1; ++x) {
        const float t = T[x];
        if (t != 0.5f) {
            o[x] = t;
        } else {
            const double f = invRow * m.InvCols[x];
            const Double2 a = win.S[0] * f, b = win.S[1] * f;
            const float q = std::clamp(static_cast<float>(a[0] * R[x] + a[1] * G[x] + b[0] * B[x] + b[1]), 0.0f, 1.0f);
            const float l = (Wt == nullptr ? 1.0f : Wt[x]) * conf[x];
            o[x] = l < 1.0f ? (1 - l) * P[x] + l * q : q;
        }
        win.Next(x);
    }
}

// Output rows y0..y1-1 of the guided filter.
void GuidedStrip(const GuidedMaps& m, GuidedWork& work, int y0, int y1) {
    const int w = m.W, h = m.H, r = m.Rad, ringRows = 2 * r + 1;
    // Each output row's band span, then each coefficient row's reach: the
    // columns within r of a band pixel of this strip's rows within r.
    for (int y = y0; y < y1; ++y) {
        const float* T = m.T + static_cast<std::size_t>(y) * w;
        int lo = 0;
        while (lo < w && T[lo] != 0.5f) ++lo;
        int hi = w;
        while (hi > lo && T[hi - 1] != 0.5f) --hi;
        work.Band[y - y0] = {lo, hi};
    }
    const int cyA = std::max(0, y0 - r), cyB = std::min(h, y1 + r);
    int sumLo = w, sumHi = 0;
    for (int cy = cyA; cy < cyB; ++cy) {
        int lo = w, hi = 0;
        for (int y = std::max(y0, cy - r); y <= std::min(y1 - 1, cy + r); ++y) {
            const auto [b0, b1] = work.Band[y - y0];
            if (b0 < b1) {
                lo = std::min(lo, b0);
                hi = std::max(hi, b1);
            }
        }
        if (lo < hi) {
            lo = std::max(0, lo - r);
            hi = std::min(w, hi + r);
            sumLo = std::min(sumLo, std::max(0, lo - r));
            sumHi = std::max(sumHi, std::min(w, hi + r));
        }
        work.Reach[cy - cyA] = {lo, hi};
    }
    std::fill(work.CoefSums.begin(), work.CoefSums.end(), Double2{0, 0});
    std::fill(work.RingSpan.begin(), work.RingSpan.end(), std::pair<int, int>{0, 0});
    work.Sums.Restart();
    auto inputRow = [&m](int y, int x0, int x1, double sign, Double2* sums) {
        GuidedInputRow(m, y, x0, x1, sign, sums);
    };
    auto ringRow = [&](int cy) { return work.Ring.data() + static_cast<std::size_t>(cy % ringRows) * w * 4; };
    auto confRow = [&](int cy) { return work.Conf.data() + static_cast<std::size_t>(cy % ringRows) * w; };
    int next = cyA, low = cyA;
    for (int y = y0; y < y1; ++y) {
        for (; low < y - r; ++low) {
            const auto [x0, x1] = work.RingSpan[low % ringRows];
            AddRingRow<2>(ringRow(low), x0, x1, -1.0, work.CoefSums.data());
        }
        for (; next <= std::min(h - 1, y + r); ++next) {
            const auto span = work.Reach[next - cyA];
            work.RingSpan[next % ringRows] = span;
            if (span.first >= span.second) continue;
            work.Sums.MoveTo(next, r, h, sumLo, sumHi, inputRow);
            GuidedCoefRow(m, work, next, span.first, span.second, ringRow(next), confRow(next));
            AddRingRow<2>(ringRow(next), span.first, span.second, 1.0, work.CoefSums.data());
        }
        GuidedOutputRow(m, work, y, work.Band[y - y0], confRow(y));
    }
}

// Rows per strip of the guided filter: long enough that the 2r rows a strip
// solves beyond its own stay a small share.
int GuidedStripRows(int r) { return std::max(64, 4 * r); }

// ------------------------------------------------------- foreground estimation
//
// Two blur-fusion steps at once: per column, the sums of a, I·a and I·(1 − a)
// (radius r1); along a row, their means give the first step's foreground and
// background, whose a, F·a and B·(1 − a) go to a ring of the last 2 r2 + 1
// rows with column sums of its own (radius r2), whose means give the second
// step's foreground. Each product is formed in float.

struct FusionMaps {
    std::array<const float*, 3> I;
    const float* A;
    std::array<float*, 3> Out;
    int W;
    int H;
    int R1;
    int R2;
    std::vector<double> InvCols1, InvRows1, InvCols2, InvRows2;
};

// The quantities {a, Fa}, {Fa, Fa}, {Bb, Bb}, {Bb, 0} of a pixel, with Fa
// and Bb the products of a and 1 − a with the foreground and background.
void FusionQuantities(float a, const float (&f)[3], const float (&b)[3], float* v) {
    v[0] = a;
    v[1] = f[0] * a;
    v[2] = f[1] * a;
    v[3] = f[2] * a;
    v[4] = b[0] * (1 - a);
    v[5] = b[1] * (1 - a);
    v[6] = b[2] * (1 - a);
    v[7] = 0;
}

// The image's quantities of row y (the image as both estimates), times
// sign, into column sums.
void FusionInputRow(const FusionMaps& m, int y, int x0, int x1, double sign, Double2* sums) {
    const std::size_t s = static_cast<std::size_t>(y) * m.W;
    const Double2 sg{sign, sign};
    for (int x = x0; x < x1; ++x) {
        const float i3[3] = {m.I[0][s + x], m.I[1][s + x], m.I[2][s + x]};
        float v[8];
        FusionQuantities(m.A[s + x], i3, i3, v);
        Double2* c = sums + static_cast<std::size_t>(x) * 4;
        for (int k = 0; k < 4; ++k) c[k] += Double2{v[2 * k], v[2 * k + 1]} * sg;
    }
}

// A blur-fusion step at one pixel from its window sums and the window's
// inverse size: the foreground f (clamped) and background b per channel.
void FusionPixel(const Double2 (&s)[4], double inv, float a, const float (&i3)[3], float (&f)[3], float (&b)[3]) {
    const Double2 m0 = s[0] * inv, m1 = s[1] * inv, m2 = s[2] * inv, m3 = s[3] * inv;
    const float ma = static_cast<float>(m0[0]);
    const float fa[3] = {static_cast<float>(m0[1]), static_cast<float>(m1[0]), static_cast<float>(m1[1])};
    const float ba[3] = {static_cast<float>(m2[0]), static_cast<float>(m2[1]), static_cast<float>(m3[0])};
    const float toF = 1 / (ma + 1e-5f), toB = 1 / (1 - ma + 1e-5f);
    for (int c = 0; c < 3; ++c) {
        const float f1 = fa[c] * toF;
        const float b1 = ba[c] * toB;
        f[c] = std::clamp(f1 + a * (i3[c] - a * f1 - (1 - a) * b1), 0.0f, 1.0f);
        b[c] = b1;
    }
}

struct FusionWork {
    ColumnSums<4> Sums;
    std::vector<Double2> Sums2;  // 4 per column
    std::vector<float> Ring;     // 2 r2 + 1 rows of 8 floats per column

    FusionWork(int w, int r2)
        : Sums(w), Sums2(static_cast<std::size_t>(w) * 4), Ring(static_cast<std::size_t>(2 * r2 + 1) * w * 8) {}
};

// Output rows y0..y1-1 of the second step.
void FusionStrip(const FusionMaps& m, FusionWork& work, int y0, int y1) {
    const int w = m.W, h = m.H, r2 = m.R2, ringRows = 2 * r2 + 1;
    std::fill(work.Sums2.begin(), work.Sums2.end(), Double2{0, 0});
    work.Sums.Restart();
    auto inputRow = [&m](int y, int x0, int x1, double sign, Double2* sums) {
        FusionInputRow(m, y, x0, x1, sign, sums);
    };
    auto ringRow = [&](int cy) { return work.Ring.data() + static_cast<std::size_t>(cy % ringRows) * w * 8; };
    const int cyA = std::max(0, y0 - r2);
    int next = cyA, low = cyA;
    for (int y = y0; y < y1; ++y) {
        for (; low < y - r2; ++low) AddRingRow<4>(ringRow(low), 0, w, -1.0, work.Sums2.data());
        for (; next <= std::min(h - 1, y + r2); ++next) {
            work.Sums.MoveTo(next, m.R1, h, 0, w, inputRow);
            RowWindow<4> win(work.Sums.Data(), w, m.R1, 0);
            const std::size_t s = static_cast<std::size_t>(next) * w;
            float* ring = ringRow(next);
            for (int x = 0; x < w; ++x) {
                const float a = m.A[s + x];
                const float i3[3] = {m.I[0][s + x], m.I[1][s + x], m.I[2][s + x]};
                float f[3], b[3];
                FusionPixel(win.S, m.InvRows1[next] * m.InvCols1[x], a, i3, f, b);
                FusionQuantities(a, f, b, ring + static_cast<std::size_t>(x) * 8);
                win.Next(x);
            }
            AddRingRow<4>(ring, 0, w, 1.0, work.Sums2.data());
        }
        RowWindow<4> win(work.Sums2.data(), w, r2, 0);
        const std::size_t s = static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const float i3[3] = {m.I[0][s + x], m.I[1][s + x], m.I[2][s + x]};
            float f[3], b[3];
            FusionPixel(win.S, m.InvRows2[y] * m.InvCols2[x], m.A[s + x], i3, f, b);
            for (int c = 0; c < 3; ++c) m.Out[c][s + x] = f[c];
            win.Next(x);
        }
    }
}

// Rows per strip of the foreground estimation.
int FusionStripRows(int r1, int r2) { return std::max({128, 4 * r2, 2 * r1}); }

FloatMap ToFloat(std::span<const std::uint8_t> mask, int w, int h) {
    FloatMap out(Area(w, h));
    const std::uint8_t* m = mask.data();
    float* o = out.data();
    ForEachPixel(w, h, [=](std::size_t i) { o[i] = m[i] ? 1.0f : 0.0f; });
    return out;
}

}  // namespace

BilinearGrid::BilinearGrid(int srcW, int srcH, int dstW, int dstH)
    : srcW_(srcW), srcH_(srcH), sy_(static_cast<float>(srcH) / static_cast<float>(dstH)) {
    float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    x0_.resize(dstW);
    x1_.resize(dstW);
    wx_.resize(dstW);
    for (int x = 0; x < dstW; ++x) {
        float fx = std::clamp((x + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(srcW - 1));
        x0_[x] = static_cast<int>(fx);
        x1_[x] = std::min(srcW - 1, x0_[x] + 1);
        wx_[x] = fx - static_cast<float>(x0_[x]);
    }
}

BilinearGrid::Taps BilinearGrid::Row(const float* map, int y) const {
    const Rows r = RowsOf(y);
    return {map + static_cast<std::size_t>(r.Y0) * srcW_, map + static_cast<std::size_t>(r.Y1) * srcW_, r.Wy};
}

BilinearGrid::Rows BilinearGrid::RowsOf(int y) const {
    float fy = std::clamp((y + 0.5f) * sy_ - 0.5f, 0.0f, static_cast<float>(srcH_ - 1));
    int y0 = static_cast<int>(fy);
    return {y0, std::min(srcH_ - 1, y0 + 1), fy - static_cast<float>(y0)};
}

void BilinearGrid::Across(const float* row, float* out) const {
    const int n = static_cast<int>(wx_.size());
    for (int x = 0; x < n; ++x) {
        float a = wx_[x];
        out[x] = (1 - a) * row[x0_[x]] + a * row[x1_[x]];
    }
}

FloatMap Img::ResizeMap(std::span<const float> map, int srcW, int srcH, int dstW, int dstH) {
    if (srcW <= 0 || srcH <= 0) throw ArgumentError("empty source map");
    CheckMap(map, srcW, srcH);
    FloatMap out(Area(dstW, dstH));
    if (out.empty()) return out;
    const BilinearGrid grid(srcW, srcH, dstW, dstH);
    Par::Rows(dstH, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const BilinearGrid::Taps t = grid.Row(map.data(), y);
            float* d = out.data() + static_cast<std::size_t>(y) * dstW;
            for (int x = 0; x < dstW; ++x) d[x] = grid.At(t, x);
        }
    });
    return out;
}

FloatMap Img::Box(std::span<const float> map, int w, int h, int r) {
    if (r < 0) throw ArgumentError("negative radius");
    CheckMap(map, w, h);
    Scratch across(r > 0 ? Area(w, h) : 0);
    FloatMap out(Area(w, h));
    BoxOf(Values(map), w, h, r, across.data(), out.data());
    return out;
}

void Img::Box(std::span<const float> map, int w, int h, int r, std::span<float> out, std::span<float> scratch) {
    if (r < 0) throw ArgumentError("negative radius");
    CheckMap(map, w, h);
    CheckMap<float>(out, w, h);
    if (r > 0) CheckMap<float>(scratch, w, h);
    BoxOf(Values(map), w, h, r, scratch.data(), out.data());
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
    if (r < 0) throw ArgumentError("negative radius");
    std::size_t n = Area(w, h);
    FloatMap out(n);
    // The box means of "not sure" (whose dilation is the negated erosion of
    // sure) and of "possible", each one exactly that of Erode and Dilate.
    Scratch across(2 * n);
    const float* a = alpha.data();
    auto rows = [&](int y, float* buf) {
        const float* src = a + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            buf[2 * x] = src[x] > 0.95f ? 0.0f : 1.0f;
            buf[2 * x + 1] = src[x] > 0.05f ? 1.0f : 0.0f;
        }
    };
    float* o = out.data();
    BoxPlanes<2>(rows, w, h, r, across.data(), [&](int i, int c0, int c1, const float* means) {
        const int m = c1 - c0;
        float* dst = o + static_cast<std::size_t>(i) * w + c0;
        for (int j = 0; j < m; ++j) {
            bool core = !(means[j] > 1e-6f);
            bool band = means[m + j] > 1e-6f;
            dst[j] = core ? 1.0f : band ? 0.5f : 0.0f;
        }
    });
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
    if (r < 0) throw ArgumentError("negative radius");
    FloatMap out(Area(w, h));
    if (out.empty()) return out;
    const GuidedMaps maps{guide.R.data(),
                          guide.G.data(),
                          guide.B.data(),
                          alpha.data(),
                          trimap.data(),
                          weight.empty() ? nullptr : weight.data(),
                          out.data(),
                          w,
                          h,
                          r,
                          eps,
                          confRef,
                          InverseCounts(w, r),
                          InverseCounts(h, r)};
    const int strip = GuidedStripRows(r);
    ForEachStrip(
        h, strip, [&] { return GuidedWork(w, r, strip); },
        [&](GuidedWork& work, int y0, int y1) { GuidedStrip(maps, work, y0, y1); });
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
    Fusion out{Sized(w, h), Sized(w, h)};
    Zeroed({&out.Foreground.R, &out.Foreground.G, &out.Foreground.B, &out.Background.R, &out.Background.G,
            &out.Background.B},
           Area(w, h));
    Scratch across(7 * Area(w, h));
    FusionStep(Planes(image), Planes(foreground), Planes(background), alpha.data(), w, h, r,
               across.data(), MutablePlanes(out.Foreground), MutablePlanes(out.Background));
    return out;
}

Rgb Img::BlurFusionTwice(const Rgb& image, std::span<const float> alpha, int r1, int r2) {
    int w = image.Width;
    int h = image.Height;
    CheckRgb(image, w, h);
    CheckMap(alpha, w, h);
    if (r1 < 0 || r2 < 0) throw ArgumentError("negative radius");
    std::size_t n = Area(w, h);
    Rgb out = Sized(w, h);
    Zeroed({&out.R, &out.G, &out.B}, n);
    if (n == 0) return out;
    const FusionMaps maps{Planes(image), alpha.data(), MutablePlanes(out), w, h, r1, r2,
                          InverseCounts(w, r1), InverseCounts(h, r1), InverseCounts(w, r2), InverseCounts(h, r2)};
    ForEachStrip(
        h, FusionStripRows(r1, r2), [&] { return FusionWork(w, r2); },
        [&](FusionWork& work, int y0, int y1) { FusionStrip(maps, work, y0, y1); });
    return out;
}

FloatMap Img::Downsample(std::span<const float> map, int srcW, int srcH, int dstW, int dstH) {
    if (srcW <= 0 || srcH <= 0) throw ArgumentError("empty source map");
    CheckMap(map, srcW, srcH);
    if (dstW * 1.5 > srcW && dstH * 1.5 > srcH) return ResizeMap(map, srcW, srcH, dstW, dstH);
    FloatMap out(Area(dstW, dstH));
    if (out.empty()) return out;
    const float* src[1] = {map.data()};
    float* dst[1] = {out.data()};
    AreaReduce<1>(src, dst, srcW, srcH, dstW, dstH);
    return out;
}

Img::ScratchReuse::ScratchReuse() { ++kept.Scopes; }

Img::ScratchReuse::~ScratchReuse() {
    if (--kept.Scopes == 0) kept.Free();
}

void Img::Zeroed(std::initializer_list<FloatMap*> maps, std::size_t n) {
    // Map k belongs to row 64k, so that each map falls in a chunk of its own.
    const int count = static_cast<int>(maps.size());
    Par::Rows(64 * count, [&](int first, int last) {
        for (int k = (first + 63) / 64; k < count && 64 * k < last; ++k) maps.begin()[k]->assign(n, 0.0f);
    });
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
    const int sw = image.Width;
    const int sh = image.Height;
    CheckRgb(image, sw, sh);
    if (sw <= 0 || sh <= 0) throw ArgumentError("empty source map");
    Rgb out;
    out.Width = w;
    out.Height = h;
    if (w * 1.5 > sw && h * 1.5 > sh) {
        out.R = ResizeMap(image.R, sw, sh, w, h);
        out.G = ResizeMap(image.G, sw, sh, w, h);
        out.B = ResizeMap(image.B, sw, sh, w, h);
        return out;
    }
    std::size_t n = Area(w, h);
    Zeroed({&out.R, &out.G, &out.B}, n);
    if (n == 0) return out;
    // The three planes share their weights and weight sums.
    const float* src[3] = {image.R.data(), image.G.data(), image.B.data()};
    float* dst[3] = {out.R.data(), out.G.data(), out.B.data()};
    AreaReduce<3>(src, dst, sw, sh, w, h);
    return out;
}

void Img::ResizeRgbAlpha(const Rgb& image, std::span<const float> alpha, int w, int h, Rgb& out,
                         FloatMap& outAlpha) {
    const int sw = image.Width;
    const int sh = image.Height;
    CheckRgb(image, sw, sh);
    if (sw <= 0 || sh <= 0) throw ArgumentError("empty source map");
    CheckMap(alpha, sw, sh);
    if (w * 1.5 > sw && h * 1.5 > sh) {
        out = ResizeRgb(image, w, h);
        outAlpha = ResizeMap(alpha, sw, sh, w, h);
        return;
    }
    Rgb rgb;
    rgb.Width = w;
    rgb.Height = h;
    FloatMap a;
    std::size_t n = Area(w, h);
    Zeroed({&rgb.R, &rgb.G, &rgb.B, &a}, n);
    if (n > 0) {
        // Alpha is a fourth plane with the same weights.
        const float* src[4] = {image.R.data(), image.G.data(), image.B.data(), alpha.data()};
        float* dst[4] = {rgb.R.data(), rgb.G.data(), rgb.B.data(), a.data()};
        AreaReduce<4>(src, dst, sw, sh, w, h);
    }
    out = std::move(rgb);
    outAlpha = std::move(a);
}

}  // namespace selvano
