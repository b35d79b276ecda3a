#include "core/imaging/source_image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include <emmintrin.h>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/sample.h"

namespace selvano {
namespace {

std::size_t PixelCount(int width, int height) {
    if (width < 0 || height < 0) throw ArgumentError("negative image size");
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Channel sums of the blocks of one output row: source rows r0..r1 and the
// column blocks that starts delimits. Rows are first added into column sums
// (a straight, vectorisable pass), then each block's columns are added up.
// Integer sums are exact, so they equal the same sums in double precision.
template <typename T, int Stride, typename Acc>
class BlockSummer {
public:
    BlockSummer(const T* px, int w, const std::vector<int>& starts)
        : px_(px), w_(w), starts_(starts), column_(static_cast<std::size_t>(w) * Stride),
          sums_((starts.size() - 1) * 3) {
        for (std::size_t x = 0; x + 1 < starts.size(); ++x) {
            widest_ = std::max(widest_, starts[x + 1] - starts[x]);
        }
    }

    // Returns 3 sums per output column.
    const std::vector<std::uint64_t>& Sum(int r0, int r1) {
        std::size_t used = static_cast<std::size_t>(starts_.back()) * Stride;
        std::size_t rowLen = static_cast<std::size_t>(w_) * Stride;
        Acc* col = column_.data();
        const T* row = px_ + static_cast<std::size_t>(r0) * rowLen;
        for (std::size_t i = 0; i < used; ++i) col[i] = row[i];
        for (int r = r0 + 1; r < r1; ++r) {
            row = px_ + static_cast<std::size_t>(r) * rowLen;
            for (std::size_t i = 0; i < used; ++i) col[i] = static_cast<Acc>(col[i] + row[i]);
        }
        std::size_t outW = starts_.size() - 1;
        if constexpr (Stride == 4 && sizeof(Acc) <= 4) {
            // RGBA column sums widened into one SSE2 register of 32-bit sums
            // per pixel, while a block's sum still fits 32 bits.
            if (static_cast<std::uint64_t>(widest_) * (r1 - r0) * 255 <= 0xFFFFFFFFu) {
                for (std::size_t x = 0; x < outW; ++x) {
                    __m128i acc = _mm_setzero_si128();
                    for (int j = starts_[x]; j < starts_[x + 1]; ++j)
                        acc = _mm_add_epi32(acc, Lanes(col + static_cast<std::size_t>(j) * 4));
                    alignas(16) std::uint32_t lanes[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
                    sums_[3 * x] = lanes[0];
                    sums_[3 * x + 1] = lanes[1];
                    sums_[3 * x + 2] = lanes[2];
                }
                return sums_;
            }
        }
        for (std::size_t x = 0; x < outW; ++x) {
            std::uint64_t s0 = 0, s1 = 0, s2 = 0;
            for (int j = starts_[x]; j < starts_[x + 1]; ++j) {
                const Acc* c = col + static_cast<std::size_t>(j) * Stride;
                s0 += c[0];
                s1 += c[1];
                s2 += c[2];
            }
            sums_[3 * x] = s0;
            sums_[3 * x + 1] = s1;
            sums_[3 * x + 2] = s2;
        }
        return sums_;
    }

private:
    // One pixel's four column sums as 32-bit lanes.
    static __m128i Lanes(const Acc* c) {
        if constexpr (sizeof(Acc) == 2)
            return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)), _mm_setzero_si128());
        else
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    }

    const T* px_;
    int w_;
    const std::vector<int>& starts_;
    int widest_ = 0;
    std::vector<Acc> column_;
    std::vector<std::uint64_t> sums_;
};

template <typename T, int Stride, typename Acc>
void DownscaleRows(const T* px, int w, const std::vector<int>& colStart,
                   const std::vector<int>& rowStart, float scale, Rgb& out, int first, int last) {
    BlockSummer<T, Stride, Acc> summer(px, w, colStart);
    int outW = out.Width;
    for (int y = first; y < last; ++y) {
        int r0 = rowStart[y];
        int r1 = rowStart[y + 1];
        const auto& sums = summer.Sum(r0, r1);
        std::size_t o = static_cast<std::size_t>(y) * outW;
        for (int x = 0; x < outW; ++x) {
            double n = static_cast<double>(r1 - r0) * (colStart[x + 1] - colStart[x]);
            out.R[o + x] = static_cast<float>(static_cast<double>(sums[3 * x]) / n) * scale;
            out.G[o + x] = static_cast<float>(static_cast<double>(sums[3 * x + 1]) / n) * scale;
            out.B[o + x] = static_cast<float>(static_cast<double>(sums[3 * x + 2]) / n) * scale;
        }
    }
}

// Truncated means of f x f blocks into an opaque 8-bit bitmap, row by row:
// f source rows are added column by column into Acc totals (a loop the
// compiler vectorises; 16 bits hold 257 rows), then each block's f columns
// of totals are summed and divided, through a table while the totals are
// few. 16-bit sources count their high bytes.
template <typename T, int Stride, typename Acc>
class BlockMeanRows {
public:
    static_assert(sizeof(T) == 1 || Stride == 3);
    static constexpr int Shift = sizeof(T) == 1 ? 0 : 8;

    // src: the first block's top-left pixel in rows of srcW pixels; dst: outW
    // pixels per row, rows dstRowBytes apart.
    BlockMeanRows(const T* src, int srcW, int f, std::uint8_t* dst, std::size_t dstRowBytes, int outW)
        : src_(src), srcW_(static_cast<std::size_t>(srcW)), f_(f), dst_(dst), dstRowBytes_(dstRowBytes), outW_(outW),
          cols_(static_cast<std::size_t>(outW) * f * Stride), area_(static_cast<unsigned>(f * f)) {
        if (area_ <= 256) {
            quotient_.resize(static_cast<std::size_t>(area_) * 255 + 1);
            for (std::size_t sum = 0; sum < quotient_.size(); ++sum)
                quotient_[sum] = static_cast<std::uint8_t>(sum / area_);
        }
    }

    void operator()(int first, int last) {
        const std::size_t n = cols_.size();
        for (int y = first; y < last; ++y) {
            const T* row = src_ + static_cast<std::size_t>(y) * f_ * srcW_ * Stride;
            for (std::size_t i = 0; i < n; ++i) cols_[i] = static_cast<Acc>(row[i] >> Shift);
            for (int by = 1; by < f_; ++by) {
                row += srcW_ * Stride;
                for (std::size_t i = 0; i < n; ++i) cols_[i] = static_cast<Acc>(cols_[i] + (row[i] >> Shift));
            }
            std::uint8_t* dst = dst_ + static_cast<std::size_t>(y) * dstRowBytes_;
            const Acc* c = cols_.data();
            for (int x = 0; x < outW_; ++x, dst += 4) {
                unsigned r = 0, g = 0, b = 0;
                for (int bx = 0; bx < f_; ++bx, c += Stride) {
                    r += c[0];
                    g += c[1];
                    b += c[2];
                }
                dst[0] = Quotient(r);
                dst[1] = Quotient(g);
                dst[2] = Quotient(b);
                dst[3] = 255;
            }
        }
    }

private:
    std::uint8_t Quotient(unsigned sum) const {
        return quotient_.empty() ? static_cast<std::uint8_t>(sum / area_) : quotient_[sum];
    }

    const T* src_;
    std::size_t srcW_;
    int f_;
    std::uint8_t* dst_;
    std::size_t dstRowBytes_;
    int outW_;
    std::vector<Acc> cols_;
    unsigned area_;
    std::vector<std::uint8_t> quotient_;
};

// Truncated sum / area: a shift for a power-of-two area, else a double
// estimate (off by at most one) corrected to the exact quotient, avoiding a
// 64-bit division per value.
class TruncatedDivider {
public:
    explicit TruncatedDivider(std::uint64_t area)
        : area_(area),
          inv_(1.0 / static_cast<double>(area)),
          shift_(std::has_single_bit(area) ? std::countr_zero(area) : -1) {}

    std::uint64_t operator()(std::uint64_t sum) const {
        if (shift_ >= 0) return sum >> shift_;
        auto q = static_cast<std::uint64_t>(static_cast<double>(sum) * inv_);
        if (q * area_ > sum) --q;
        else if ((q + 1) * area_ <= sum) ++q;
        return q;
    }

private:
    std::uint64_t area_;
    double inv_;
    int shift_;
};

template <typename T, int Stride, typename Acc>
void BoxReduceRows(const T* src, int w, int n, const std::vector<int>& colStart, T* dst, int first,
                   int last) {
    BlockSummer<T, Stride, Acc> summer(src, w, colStart);
    std::size_t outW = colStart.size() - 1;
    TruncatedDivider divide(static_cast<std::uint64_t>(n) * n);
    for (int y = first; y < last; ++y) {
        const auto& sums = summer.Sum(y * n, (y + 1) * n);
        T* d = dst + static_cast<std::size_t>(y) * outW * Stride;
        for (std::size_t x = 0; x < outW; ++x, d += Stride) {
            d[0] = static_cast<T>(divide(sums[3 * x]));
            d[1] = static_cast<T>(divide(sums[3 * x + 1]));
            d[2] = static_cast<T>(divide(sums[3 * x + 2]));
            if constexpr (Stride == 4) d[3] = 255;
        }
    }
}

// The 8-bit reduction: blocks of 3 to 257 rows through the 16-bit column
// totals of BlockMeanRows; pairs in 16-bit SSE2 lanes; larger blocks summed
// straight into one SSE2 register of four 32-bit channel sums, which needs
// n * n * 255 to fit 32 bits.
void BoxReduceRgba8Rows(const std::uint8_t* src, int w, int n, std::uint8_t* dst, int outW,
                        int first, int last) {
    if (n != 2 && n <= 257) {
        BlockMeanRows<std::uint8_t, 4, std::uint16_t>(src, w, n, dst, static_cast<std::size_t>(outW) * 4, outW)(
            first, last);
        return;
    }
    TruncatedDivider divide(static_cast<std::uint64_t>(n) * n);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
    for (int y = first; y < last; ++y) {
        std::uint8_t* d = dst + static_cast<std::size_t>(y) * outW * 4;
        int x = 0;
        if (n == 2) {
            // Two output pixels from 16 bytes of each source row, in 16-bit lanes.
            const std::uint8_t* r0 = src + static_cast<std::size_t>(2 * y) * w * 4;
            const std::uint8_t* r1 = r0 + static_cast<std::size_t>(w) * 4;
            for (; x + 1 < outW; x += 2, d += 8) {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x * 8));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x * 8));
                __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
                __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
                lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
                hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
                __m128i q = _mm_srli_epi16(_mm_unpacklo_epi64(lo, hi), 2);
                __m128i out = _mm_or_si128(_mm_packus_epi16(q, zero), opaque);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
            }
        }
        for (; x < outW; ++x, d += 4) {
            __m128i acc = zero;
            for (int r = 0; r < n; ++r) {
                const std::uint8_t* p =
                    src + (static_cast<std::size_t>(y * n + r) * w + static_cast<std::size_t>(x) * n) * 4;
                for (int j = 0; j < n; ++j, p += 4) {
                    std::int32_t v;
                    std::memcpy(&v, p, 4);
                    __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
                    acc = _mm_add_epi32(acc, px);
                }
            }
            alignas(16) std::uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
            d[0] = static_cast<std::uint8_t>(divide(lanes[0]));
            d[1] = static_cast<std::uint8_t>(divide(lanes[1]));
            d[2] = static_cast<std::uint8_t>(divide(lanes[2]));
            d[3] = 255;
        }
    }
}

// Column sums fit 32 bits unless a block is extremely tall.
template <typename T>
bool Fits32(int blockRows) {
    constexpr std::uint64_t maxValue = sizeof(T) == 1 ? 255 : 65535;
    return static_cast<std::uint64_t>(blockRows) * maxValue <= 0xFFFFFFFFu;
}

// Block bounds floor(i * src / dst) in integers: the blocks tile the source
// exactly, without the rounding of a double step.
std::vector<int> BlockStarts(int src, int dst) {
    std::vector<int> starts(static_cast<std::size_t>(dst) + 1);
    for (int i = 0; i <= dst; ++i) {
        starts[i] = static_cast<int>(static_cast<std::int64_t>(i) * src / dst);
    }
    return starts;
}

// Output pixel (x, y) of a quarter turn reads source index Base(y) + x * step.
template <typename T, int Stride>
void RotateRows(const T* src, int w, int h, int k, T* dst, int outW, int first, int last) {
    std::ptrdiff_t step = k == 1 ? -w : k == 2 ? -1 : w;
    auto base = [&](int y) -> std::ptrdiff_t {
        if (k == 1) return static_cast<std::ptrdiff_t>(h - 1) * w + y;
        if (k == 2) return static_cast<std::ptrdiff_t>(h - 1 - y) * w + (w - 1);
        return w - 1 - y;
    };
    // Bands of output rows read whole cache lines from each source row when
    // the turn walks the source by columns.
    constexpr int kBand = 16;
    for (int y0 = first; y0 < last; y0 += kBand) {
        int y1 = std::min(last, y0 + kBand);
        for (int x0 = 0; x0 < outW; x0 += 256) {
            int x1 = std::min(outW, x0 + 256);
            for (int y = y0; y < y1; ++y) {
                const T* s = src + (base(y) + x0 * step) * Stride;
                T* d = dst + (static_cast<std::size_t>(y) * outW + x0) * Stride;
                for (int x = x0; x < x1; ++x, s += step * Stride, d += Stride) {
                    std::memcpy(d, s, sizeof(T) * Stride);
                }
            }
        }
    }
}

}  // namespace

SourceImage::SourceImage() {
    auto empty = std::make_shared<const PixelVector<std::uint8_t>>();
    rgba8_ = std::shared_ptr<const std::uint8_t>(empty, empty->data());
}

SourceImage::SourceImage(int width, int height, PixelVector<std::uint8_t> rgba8)
    : width_(width), height_(height), bitDepth_(8) {
    if (rgba8.size() < PixelCount(width, height) * 4) throw ArgumentError("buffer too small");
    auto held = std::make_shared<const PixelVector<std::uint8_t>>(std::move(rgba8));
    rgba8Size_ = held->size();
    rgba8_ = std::shared_ptr<const std::uint8_t>(held, held->data());
}

SourceImage::SourceImage(int width, int height, std::shared_ptr<const std::uint8_t> rgba8, std::size_t bytes)
    : width_(width), height_(height), bitDepth_(8) {
    if (!rgba8 || bytes < PixelCount(width, height) * 4) throw ArgumentError("buffer too small");
    rgba8_ = std::move(rgba8);
    rgba8Size_ = bytes;
}

SourceImage::SourceImage(int width, int height, PixelVector<std::uint16_t> rgb16)
    : width_(width), height_(height), bitDepth_(16) {
    if (rgb16.size() < PixelCount(width, height) * 3) throw ArgumentError("buffer too small");
    rgb16_ = std::make_shared<const PixelVector<std::uint16_t>>(std::move(rgb16));
}

std::span<const std::uint8_t> SourceImage::Rgba8() const {
    return rgba8_ ? std::span<const std::uint8_t>(rgba8_.get(), rgba8Size_) : std::span<const std::uint8_t>();
}

std::span<const std::uint16_t> SourceImage::Rgb16() const {
    return rgb16_ ? std::span<const std::uint16_t>(*rgb16_) : std::span<const std::uint16_t>();
}

bool SourceImage::SharesPixelsWith(const SourceImage& other) const {
    // The same buffer owner: the empty buffer of a default image counts too.
    if (rgba8_.use_count() > 0) return !rgba8_.owner_before(other.rgba8_) && !other.rgba8_.owner_before(rgba8_);
    if (rgb16_) return rgb16_ == other.rgb16_;
    return false;
}

Bitmap SourceImage::ToUnpremulRgba(const Bitmap& bitmap) {
    Bitmap out(bitmap.Width, bitmap.Height, ColorType::Rgba8888, AlphaType::Unpremul);
    bool swap = bitmap.Color == ColorType::Bgra8888;
    bool unpremul = bitmap.Alpha == AlphaType::Premul;
    for (int y = 0; y < bitmap.Height; ++y) {
        const std::uint8_t* s = bitmap.Row(y);
        std::uint8_t* d = out.Row(y);
        for (int x = 0; x < bitmap.Width; ++x, s += 4, d += 4) {
            std::uint8_t r = swap ? s[2] : s[0];
            std::uint8_t g = s[1];
            std::uint8_t b = swap ? s[0] : s[2];
            std::uint8_t a = s[3];
            if (unpremul && a != 255) {
                auto un = [a](std::uint8_t c) -> std::uint8_t {
                    if (a == 0) return 0;
                    return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
                };
                r = un(r);
                g = un(g);
                b = un(b);
            }
            d[0] = r;
            d[1] = g;
            d[2] = b;
            d[3] = a;
        }
    }
    return out;
}

SourceImage SourceImage::FromBitmap(const Bitmap& bitmap) {
    if (bitmap.Color != ColorType::Rgba8888 || bitmap.Alpha == AlphaType::Premul) {
        return FromBitmap(ToUnpremulRgba(bitmap));
    }
    std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width) * 4;
    PixelVector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(bitmap.Height));
    for (int y = 0; y < bitmap.Height; ++y) {
        std::memcpy(pixels.data() + y * rowBytes, bitmap.Row(y), rowBytes);
    }
    return SourceImage(bitmap.Width, bitmap.Height, std::move(pixels));
}


Bitmap SourceImage::BlockMeans(int f) const {
    if (f < 1) throw ArgumentError("block size must be positive");
    Bitmap out(width_ / f, height_ / f, ColorType::Rgba8888, AlphaType::Opaque);
    if (out.Width == 0 || out.Height == 0) return out;
    // Each chunk of rows sums into its own columns.
    auto run = [&]<typename Rows>(const auto* src) {
        Par::Rows(out.Height, [&](int first, int last) {
            Rows(src, width_, f, out.Pixels.data(), out.RowBytes, out.Width)(first, last);
        });
    };
    if (bitDepth_ == 8) {
        if (f <= 257)
            run.operator()<BlockMeanRows<std::uint8_t, 4, std::uint16_t>>(rgba8_.get());
        else
            run.operator()<BlockMeanRows<std::uint8_t, 4, std::uint32_t>>(rgba8_.get());
    } else if (f <= 257) {
        run.operator()<BlockMeanRows<std::uint16_t, 3, std::uint16_t>>(rgb16_->data());
    } else {
        run.operator()<BlockMeanRows<std::uint16_t, 3, std::uint32_t>>(rgb16_->data());
    }
    return out;
}

namespace {

// The taps of one axis of AreaMeans: output i takes source samples
// First[i] .. First[i] + (Start[i + 1] - Start[i]) - 1 with Weight[Start[i]..].
struct SpanTaps {
    std::vector<int> First;
    std::vector<int> Start;
    std::vector<float> Weight;
};

SpanTaps TapsOf(int src, int dst, double span) {
    SpanTaps t;
    const double step = span / dst;
    t.Start.push_back(0);
    for (int i = 0; i < dst; ++i) {
        const double a = i * step;
        const double b = std::min(static_cast<double>(src), (i + 1) * step);
        const int i0 = std::min(src - 1, static_cast<int>(std::floor(a)));
        const int i1 = std::max(i0 + 1, std::min(src, static_cast<int>(std::ceil(b))));
        t.First.push_back(i0);
        const double width = std::max(b - a, 1e-9);
        for (int k = i0; k < i1; ++k) {
            const double cover = std::min(b, k + 1.0) - std::max(a, static_cast<double>(k));
            t.Weight.push_back(static_cast<float>(std::max(0.0, cover) / width));
        }
        t.Start.push_back(static_cast<int>(t.Weight.size()));
    }
    return t;
}

template <typename T, int Stride, int Shift>
void AreaMeanRows(const T* px, int sw, const SpanTaps& cols, const SpanTaps& rows, Bitmap& out, int first,
                  int last) {
    const int w = out.Width;
    const std::size_t rowFloats = static_cast<std::size_t>(w) * 3;
    // The column means of the few source rows an output row takes, each made
    // once: neighbouring output rows share the rows on their border.
    constexpr int kKept = 8;
    std::vector<float> kept(rowFloats * kKept);
    int keptFrom = 0, keptTo = 0;  // source rows [keptFrom, keptTo) are in kept, by row % kKept
    auto across = [&](int sy) -> const float* {
        float* dst = kept.data() + static_cast<std::size_t>(sy % kKept) * rowFloats;
        if (sy >= keptFrom && sy < keptTo) return dst;
        const T* row = px + static_cast<std::size_t>(sy) * sw * Stride;
        for (int x = 0; x < w; ++x) {
            const int c0 = cols.Start[static_cast<std::size_t>(x)], c1 = cols.Start[static_cast<std::size_t>(x) + 1];
            const T* p = row + static_cast<std::size_t>(cols.First[static_cast<std::size_t>(x)]) * Stride;
            float a = 0, b = 0, c = 0;
            for (int k = c0; k < c1; ++k, p += Stride) {
                const float wx = cols.Weight[static_cast<std::size_t>(k)];
                a += wx * static_cast<float>(p[0] >> Shift);
                b += wx * static_cast<float>(p[1] >> Shift);
                c += wx * static_cast<float>(p[2] >> Shift);
            }
            dst[static_cast<std::size_t>(x) * 3] = a;
            dst[static_cast<std::size_t>(x) * 3 + 1] = b;
            dst[static_cast<std::size_t>(x) * 3 + 2] = c;
        }
        // Rows come in rising order; one outside the kept run starts a new run.
        if (sy == keptTo && keptTo - keptFrom < kKept) {
            ++keptTo;
        } else if (sy == keptTo) {
            ++keptFrom;
            ++keptTo;
        } else {
            keptFrom = sy;
            keptTo = sy + 1;
        }
        return dst;
    };
    std::vector<float> sum(rowFloats);
    for (int y = first; y < last; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const int r0 = rows.Start[static_cast<std::size_t>(y)], r1 = rows.Start[static_cast<std::size_t>(y) + 1];
        for (int r = r0; r < r1; ++r) {
            const float wy = rows.Weight[static_cast<std::size_t>(r)];
            if (wy == 0) continue;
            const float* h = across(rows.First[static_cast<std::size_t>(y)] + (r - r0));
            for (std::size_t i = 0; i < rowFloats; ++i) sum[i] += wy * h[i];
        }
        std::uint8_t* dst = out.Row(y);
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                // A hair above the truncation point, so that a flat area keeps
                // its value through the rounding of the weights.
                const float v = std::clamp(sum[static_cast<std::size_t>(x) * 3 + ch] + 1e-3f, 0.0f, 255.0f);
                dst[x * 4 + ch] = static_cast<std::uint8_t>(v);
            }
            dst[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

Bitmap SourceImage::AreaMeans(int outW, int outH, double spanW, double spanH) const {
    if (width_ == 0 || height_ == 0) throw ArgumentError("empty image");
    if (outW < 1 || outH < 1) throw ArgumentError("output size must be positive");
    if (!(spanW > 0 && spanW <= width_ && spanH > 0 && spanH <= height_))
        throw ArgumentError("span outside the image");
    Bitmap out(outW, outH, ColorType::Rgba8888, AlphaType::Opaque);
    const SpanTaps cols = TapsOf(width_, outW, spanW);
    const SpanTaps rows = TapsOf(height_, outH, spanH);
    Par::Rows(outH, [&](int first, int last) {
        if (bitDepth_ == 8)
            AreaMeanRows<std::uint8_t, 4, 0>(rgba8_.get(), width_, cols, rows, out, first, last);
        else
            AreaMeanRows<std::uint16_t, 3, 8>(rgb16_->data(), width_, cols, rows, out, first, last);
    });
    return out;
}

Rgb SourceImage::Downscale(int maxEdge) const {
    if (width_ == 0 || height_ == 0) throw ArgumentError("empty image");
    double s = std::min(1.0, static_cast<double>(maxEdge) / std::max(width_, height_));
    int outW = std::max(1, static_cast<int>(std::nearbyint(width_ * s)));
    int outH = std::max(1, static_cast<int>(std::nearbyint(height_ * s)));
    Rgb out(outW, outH);
    auto cols = BlockStarts(width_, outW);
    auto rows = BlockStarts(height_, outH);
    int tallest = 0;
    for (int y = 0; y < outH; ++y) tallest = std::max(tallest, rows[y + 1] - rows[y]);
    Par::Rows(outH, [&](int first, int last) {
        if (bitDepth_ == 8) {
            if (tallest <= 257) {  // column sums fit 16 bits
                DownscaleRows<std::uint8_t, 4, std::uint16_t>(rgba8_.get(), width_, cols, rows,
                                                              detail::kInv255, out, first, last);
            } else if (Fits32<std::uint8_t>(tallest)) {
                DownscaleRows<std::uint8_t, 4, std::uint32_t>(rgba8_.get(), width_, cols, rows,
                                                              detail::kInv255, out, first, last);
            } else {
                DownscaleRows<std::uint8_t, 4, std::uint64_t>(rgba8_.get(), width_, cols, rows,
                                                              detail::kInv255, out, first, last);
            }
        } else if (Fits32<std::uint16_t>(tallest)) {
            DownscaleRows<std::uint16_t, 3, std::uint32_t>(rgb16_->data(), width_, cols, rows,
                                                           detail::kInv65535, out, first, last);
        } else {
            DownscaleRows<std::uint16_t, 3, std::uint64_t>(rgb16_->data(), width_, cols, rows,
                                                           detail::kInv65535, out, first, last);
        }
    });
    return out;
}

std::array<float, 3> SourceImage::Sample(float x, float y) const {
    if (width_ == 0 || height_ == 0) throw ArgumentError("empty image");
    if (bitDepth_ == 8) {
        return detail::SampleBilinear<std::uint8_t, 4>(rgba8_.get(), width_, height_, x, y,
                                                       detail::kInv255);
    }
    return detail::SampleBilinear<std::uint16_t, 3>(rgb16_->data(), width_, height_, x, y,
                                                    detail::kInv65535);
}

SourceImage SourceImage::RotateQuarter(int k) const {
    k = ((k % 4) + 4) % 4;
    if (k == 0) return *this;
    int outW = k == 2 ? width_ : height_;
    int outH = k == 2 ? height_ : width_;
    std::size_t n = PixelCount(outW, outH);
    if (bitDepth_ == 8) {
        PixelVector<std::uint8_t> dst(n * 4);
        Par::Rows(outH, [&](int first, int last) {
            RotateRows<std::uint8_t, 4>(rgba8_.get(), width_, height_, k, dst.data(), outW, first,
                                        last);
        });
        return SourceImage(outW, outH, std::move(dst));
    }
    PixelVector<std::uint16_t> dst(n * 3);
    Par::Rows(outH, [&](int first, int last) {
        RotateRows<std::uint16_t, 3>(rgb16_->data(), width_, height_, k, dst.data(), outW, first,
                                     last);
    });
    return SourceImage(outW, outH, std::move(dst));
}

SourceImage SourceImage::BoxReduce(int n) const {
    if (n < 2) throw ArgumentError("box reduction factor must be at least 2");
    int outW = width_ / n;
    int outH = height_ / n;
    std::size_t count = PixelCount(outW, outH);
    std::vector<int> cols(static_cast<std::size_t>(outW) + 1);
    for (int x = 0; x <= outW; ++x) cols[x] = x * n;
    if (bitDepth_ == 8) {
        PixelVector<std::uint8_t> dst(count * 4);
        Par::Rows(outH, [&](int first, int last) {
            if (static_cast<std::uint64_t>(n) * n * 255 <= 0xFFFFFFFFu) {
                BoxReduceRgba8Rows(rgba8_.get(), width_, n, dst.data(), outW, first, last);
            } else {  // blocks of more than 4104 x 4104 pixels
                BoxReduceRows<std::uint8_t, 4, std::uint64_t>(rgba8_.get(), width_, n, cols,
                                                              dst.data(), first, last);
            }
        });
        return SourceImage(outW, outH, std::move(dst));
    }
    PixelVector<std::uint16_t> dst(count * 3);
    Par::Rows(outH, [&](int first, int last) {
        if (Fits32<std::uint16_t>(n)) {
            BoxReduceRows<std::uint16_t, 3, std::uint32_t>(rgb16_->data(), width_, n, cols,
                                                           dst.data(), first, last);
        } else {
            BoxReduceRows<std::uint16_t, 3, std::uint64_t>(rgb16_->data(), width_, n, cols,
                                                           dst.data(), first, last);
        }
    });
    return SourceImage(outW, outH, std::move(dst));
}

SourceImage SourceImage::BoxReduceWindow(int n, int x0, int y0, int x1, int y1) const {
    if (n < 2) throw ArgumentError("box reduction factor must be at least 2");
    const int outW = width_ / n;
    const int outH = height_ / n;
    x0 = std::clamp(x0, 0, outW);
    x1 = std::clamp(x1, x0, outW);
    y0 = std::clamp(y0, 0, outH);
    y1 = std::clamp(y1, y0, outH);
    const int ww = x1 - x0;
    const int wh = y1 - y0;
    const std::size_t origin = static_cast<std::size_t>(y0) * n * width_ + static_cast<std::size_t>(x0) * n;
    auto place = [&](auto& full, const auto& window, int stride) {
        const std::size_t row = static_cast<std::size_t>(ww) * stride;
        for (int y = 0; y < wh; ++y)
            std::copy(window.begin() + static_cast<std::ptrdiff_t>(y * row),
                      window.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                      full.begin() + static_cast<std::ptrdiff_t>(
                                         (static_cast<std::size_t>(y0 + y) * outW + x0) * stride));
    };
    std::vector<int> cols(static_cast<std::size_t>(ww) + 1);
    for (int x = 0; x <= ww; ++x) cols[x] = x * n;
    if (bitDepth_ == 8) {
        PixelVector<std::uint8_t> window(PixelCount(ww, wh) * 4);
        const std::uint8_t* src = rgba8_.get() + origin * 4;
        Par::Rows(wh, [&](int first, int last) {
            if (static_cast<std::uint64_t>(n) * n * 255 <= 0xFFFFFFFFu) {
                BoxReduceRgba8Rows(src, width_, n, window.data(), ww, first, last);
            } else {
                BoxReduceRows<std::uint8_t, 4, std::uint64_t>(src, width_, n, cols, window.data(), first, last);
            }
        });
        PixelVector<std::uint8_t> full(PixelCount(outW, outH) * 4);
        place(full, window, 4);
        return SourceImage(outW, outH, std::move(full));
    }
    PixelVector<std::uint16_t> window(PixelCount(ww, wh) * 3);
    const std::uint16_t* src = rgb16_->data() + origin * 3;
    Par::Rows(wh, [&](int first, int last) {
        if (Fits32<std::uint16_t>(n)) {
            BoxReduceRows<std::uint16_t, 3, std::uint32_t>(src, width_, n, cols, window.data(), first, last);
        } else {
            BoxReduceRows<std::uint16_t, 3, std::uint64_t>(src, width_, n, cols, window.data(), first, last);
        }
    });
    PixelVector<std::uint16_t> full(PixelCount(outW, outH) * 3);
    place(full, window, 3);
    return SourceImage(outW, outH, std::move(full));
}

}  // namespace selvano
