/*
 * Composes a photo from a master cut-out and encodes the result as JPEG. Compose fixes the pixel
 * size, then the scale from the required head height, then the photo row of the crown from the eye
 * line or the top margin. The master window the photo needs is multiplied by alpha, reduced first
 * when the scale is small, sampled bilinearly over the background colour and sharpened. Some
 * measures are taken before the coordinates shift to that window, so the order of the steps
 * matters. EncodeJpeg is a separate step that lowers the quality until a size limit is met.
 */
#include "core/compose/composer.h"

#include <emmintrin.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/base/errors.h"
#include "core/imaging/area_weights.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "core/print/jpeg_dpi.h"

namespace selvano {

namespace {

// Saturating conversion of an already whole double.
int SatInt(double v) {
    // The cast below is undefined for NaN and for values outside int, so NaN becomes 0 and the
    // rest stop at the limits: 3e9 gives 2147483647.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Multiplies as size_t so that a large plane does not overflow int. With a row number as h it
// gives the index where that row starts: Px(600, 2) is 1200. Neither argument may be negative.
std::size_t Px(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

// Points arrive as vectors of free length; after this check Compose and its helpers can read p[0]
// and p[1].
void CheckPoint(const std::vector<double>& p, const char* name) {
    if (p.size() < 2) throw ArgumentError(std::string("geometry ") + name);
}

// Uses the low four bits alone, so a byte's low digit needs no masking by the caller: for 0xAF, v
// >> 4 gives 'A' and v gives 'F'.
char HexDigit(int v) { return "0123456789ABCDEF"[v & 15]; }

// Releases the compressor on each way out of EncodeJpeg, including a throw from the encoding loop.
struct TjHandle {
    tjhandle h = nullptr;
    ~TjHandle() {
        if (h != nullptr) tjDestroy(h);
    }
};

std::vector<std::uint8_t> EncodeOnce(tjhandle tj, const Bitmap& image, int quality) {
    // A null buffer with no flags makes TurboJPEG allocate the output itself, which is why it must
    // go back through tjFree.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int format = image.Color == ColorType::Bgra8888 ? TJPF_BGRA : TJPF_RGBA;
    int rc = tjCompress2(tj, image.Pixels.data(), image.Width, static_cast<int>(image.RowBytes),
                         image.Height, format, &buf, &size, TJSAMP_420, quality, 0);
    // Takes ownership before the result is checked, so the buffer is also freed when the error
    // below is thrown or the copy into the vector fails.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, [](unsigned char* p) {
        if (p != nullptr) tjFree(p);
    });
    if (rc != 0 || buf == nullptr || size == 0) {
        throw InvalidOperationError(std::string("JPEG kodlanamadı: ") + tjGetErrorStr2(tj));
    }
    return std::vector<std::uint8_t>(buf, buf + size);
}

// x1 and y1 are exclusive, and the window must already lie inside the master, because nothing here
// checks it. The products are made in float, which ReducePremultiplied has to repeat to get equal
// sums.
void PremultipliedWindow(const MasterImage& master, int x0, int y0, int x1, int y1, Rgb& out, FloatMap& alpha) {
    const int mw = master.Width();
    const int w = x1 - x0;
    const int h = y1 - y0;
    out = Rgb(w, h);
    alpha = FloatMap(Px(w, h));
    const Rgb& src = master.Rgb();
    const FloatMap& a = master.Alpha();
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::size_t s = Px(mw, y0 + y) + static_cast<std::size_t>(x0);
            const std::size_t d = Px(w, y);
            for (int x = 0; x < w; ++x) {
                const float av = a[s + static_cast<std::size_t>(x)];
                out.R[d + static_cast<std::size_t>(x)] = src.R[s + static_cast<std::size_t>(x)] * av;
                out.G[d + static_cast<std::size_t>(x)] = src.G[s + static_cast<std::size_t>(x)] * av;
                out.B[d + static_cast<std::size_t>(x)] = src.B[s + static_cast<std::size_t>(x)] * av;
                alpha[d + static_cast<std::size_t>(x)] = av;
            }
        }
    });
}

// Img::ResizeRgbAlpha's area branch of the premultiplied window x0, y0,
// sw x sh of the master, premultiplying as it reads: the same weights, sums
// and order as that reduction of PremultipliedWindow's planes, without
// making them.
void ReducePremultiplied(const MasterImage& master, int x0, int y0, int sw, int sh, int w, int h, Rgb& out,
                         FloatMap& outAlpha) {
    const AreaWeights cols(sw, w);
    const AreaWeights rows(sh, h);
    // Output columns are computed two at a time in vector lanes. An odd w leaves one last column
    // for the scalar loop: w = 7 gives three pairs and column 6 alone.
    const int pairs = w / 2;
    // The table is built with x0, so its column indexes already count from the master's left edge.
    // The pair loop therefore adds no x0 to its row start, while the scalar loop does.
    const AreaPairTaps pairTaps(cols, pairs, static_cast<std::size_t>(x0));
    const int taps = pairTaps.Taps;
    const std::size_t* tapIndex = pairTaps.Column.data();
    const AreaDouble2* tapWeight = pairTaps.Weight.data();
    const AreaMask2* tapLive = pairTaps.Live.data();
    const int mw = master.Width();
    const float* src[3] = {master.Rgb().R.data(), master.Rgb().G.data(), master.Rgb().B.data()};
    const float* a = master.Alpha().data();

    // A pixel of alpha 0 with finite colour adds only zeros to the sums, and
    // sums that start at +0 stay +0, so an output all of whose taps are such
    // pixels is +0 in every plane, as the zeroed output already holds. Per
    // window row, the columns from the first to the last other pixel.
    std::vector<int> liveFrom(static_cast<std::size_t>(sh));
    // One past the last live column. A row without live pixels stores sw in both vectors, which
    // makes its own range empty.
    std::vector<int> liveTo(static_cast<std::size_t>(sh));
    Par::Rows(sh, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::size_t row = Px(mw, y0 + y) + static_cast<std::size_t>(x0);
            auto live = [&](int x) {
                const std::size_t i = row + static_cast<std::size_t>(x);
                constexpr float kMax = std::numeric_limits<float>::max();
                // The negated comparison is also true for NaN. Such colours count as live even at
                // alpha 0, because 0 times NaN or infinity is NaN and must reach the output as it
                // would from the premultiplied planes.
                return a[i] != 0 || !(std::fabs(src[0][i]) <= kMax) || !(std::fabs(src[1][i]) <= kMax) ||
                       !(std::fabs(src[2][i]) <= kMax);
            };
            // Four pixels at a time: any of them not zero-alpha-and-finite.
            auto anyLive = [&](int x) {
                const std::size_t i = row + static_cast<std::size_t>(x);
                const __m128 kMax = _mm_set1_ps(std::numeric_limits<float>::max());
                // Clears the sign bit, which gives the absolute value. The "not less or equal"
                // comparison below is true for NaN too, so the vector test agrees with the scalar
                // one.
                const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
                __m128 m = _mm_cmpneq_ps(_mm_loadu_ps(a + i), _mm_setzero_ps());
                for (const float* plane : src) {
                    m = _mm_or_ps(m, _mm_cmpnle_ps(_mm_and_ps(_mm_loadu_ps(plane + i), abs), kMax));
                }
                return _mm_movemask_ps(m) != 0;
            };
            // Steps of four skip dead pixels quickly, then single steps find the exact edge. The
            // bound from + 4 <= sw keeps the four-pixel loads inside the window row.
            int from = 0;
            while (from + 4 <= sw && !anyLive(from)) from += 4;
            while (from < sw && !live(from)) ++from;
            // The same search from the right. It stops at from, so the two ends cannot cross.
            int to = sw;
            while (to - 4 >= from && !anyLive(to - 4)) to -= 4;
            while (to > from && !live(to - 1)) --to;
            liveFrom[static_cast<std::size_t>(y)] = from;
            liveTo[static_cast<std::size_t>(y)] = to;
        }
    });
    // First and last window column of each output column's taps.
    auto firstTap = [&](int x) { return cols.Index[static_cast<std::size_t>(cols.Start[x])]; };
    // Start[x + 1] is where the next column's taps begin, so the entry before it is the last tap
    // of column x.
    auto lastTap = [&](int x) { return cols.Index[static_cast<std::size_t>(cols.Start[x + 1] - 1)]; };

    // The planes have to start zeroed: the rows and columns skipped below are not written at all.
    out = Rgb(w, h);
    outAlpha = FloatMap(Px(w, h));
    float* dst[3] = {out.R.data(), out.G.data(), out.B.data()};
    float* dstA = outAlpha.data();
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::size_t d = Px(w, y);
            // Starts as an empty range and grows to the union over the source rows of this output
            // row. The union may be wider than needed, which costs time but changes no value.
            int from = sw;
            int to = 0;
            for (int r = rows.Start[y]; r < rows.Start[y + 1]; ++r) {
                from = std::min(from, liveFrom[static_cast<std::size_t>(rows.Index[r])]);
                to = std::max(to, liveTo[static_cast<std::size_t>(rows.Index[r])]);
            }
            // No source row has a live pixel, so the output row keeps its zeros.
            if (from >= to) continue;
            // Outputs xFrom..xTo - 1 reach a live column.
            int xFrom = 0;
            while (xFrom < w && lastTap(xFrom) < from) ++xFrom;
            // The scans from both sides work because the taps move right as the output column
            // grows.
            int xTo = w;
            while (xTo > xFrom && firstTap(xTo - 1) >= to) --xTo;
            // Rounding down may include the column before xFrom: xFrom = 5 starts at pair 2, which
            // covers columns 4 and 5. Column 4 has no live taps and comes out as the zero it
            // already held.
            for (int p = xFrom / 2; p < pairs && 2 * p < xTo; ++p) {
                AreaDouble2 sum[4] = {};
                AreaDouble2 sumW = {};
                // Pairs all own the same number of table entries, so pair p starts at p times
                // taps.
                const std::size_t k0 = static_cast<std::size_t>(p) * taps;
                for (int r = rows.Start[y]; r < rows.Start[y + 1]; ++r) {
                    const std::size_t row = Px(mw, y0 + rows.Index[r]);
                    const double wy = rows.Weight[r];
                    for (std::size_t k = k0; k < k0 + static_cast<std::size_t>(taps); ++k) {
                        const std::size_t i0 = row + tapIndex[2 * k];
                        const std::size_t i1 = row + tapIndex[2 * k + 1];
                        // The weight sum below takes this value without the mask, so a filler tap
                        // has to weigh 0. The mask is still needed for the colour sums, where a
                        // weight of 0 times NaN or infinity would give NaN.
                        const AreaDouble2 wgt = wy * tapWeight[k];
                        const AreaMask2 live = tapLive[k];
                        const AreaDouble2 zero = {};
                        const float a0 = a[i0];
                        const float a1 = a[i1];
                        for (int c = 0; c < 3; ++c) {
                            // Colour times alpha is rounded to float before it widens to double,
                            // just as if it had been read from a stored premultiplied plane.
                            const AreaDouble2 v = {src[c][i0] * a0, src[c][i1] * a1};
                            sum[c] += live ? wgt * v : zero;
                        }
                        const AreaDouble2 v = {a0, a1};
                        sum[3] += live ? wgt * v : zero;
                        sumW += wgt;
                    }
                }
                // Dividing by each lane's own weight sum turns the totals into a weighted mean, so
                // the weights need not add up to 1.
                for (int l = 0; l < 2; ++l) {
                    for (int c = 0; c < 3; ++c) dst[c][d + 2 * p + l] = static_cast<float>(sum[c][l] / sumW[l]);
                    dstA[d + 2 * p + l] = static_cast<float>(sum[3][l] / sumW[l]);
                }
            }
            // Starts after the last pair, so it handles at most the odd column, and skips that one
            // too when it lies outside the live range.
            for (int x = std::max(2 * pairs, xFrom); x < xTo; ++x) {
                double sum[4] = {};
                double sumW = 0;
                for (int r = rows.Start[y]; r < rows.Start[y + 1]; ++r) {
                    const std::size_t row = Px(mw, y0 + rows.Index[r]) + static_cast<std::size_t>(x0);
                    const double wy = rows.Weight[r];
                    for (int b = cols.Start[x]; b < cols.Start[x + 1]; ++b) {
                        const double wgt = wy * cols.Weight[b];
                        const std::size_t i = row + static_cast<std::size_t>(cols.Index[b]);
                        // The parentheses matter: the float product comes first and the double
                        // weight second, as in the pair loop.
                        for (int c = 0; c < 3; ++c) sum[c] += wgt * (src[c][i] * a[i]);
                        sum[3] += wgt * a[i];
                        sumW += wgt;
                    }
                }
                for (int c = 0; c < 3; ++c) dst[c][d + x] = static_cast<float>(sum[c] / sumW);
                dstA[d + x] = static_cast<float>(sum[3] / sumW);
            }
        }
    });
}

// The part of the master a photo is made from.
struct SourceWindow {
    int X0 = 0;
    int Y0 = 0;
    int W = 0;
    int H = 0;

    // The window's colour times alpha, and its alpha (the master's own
    // plane when the window is the whole master).
    void Premultiply(const MasterImage& master, Rgb& out, FloatMap& windowAlpha,
                     std::span<const float>& alpha) const {
        // alpha is a view, here into the master and otherwise into windowAlpha, so both must
        // outlive its use. A window as large as the master can start nowhere but at 0, 0, so the
        // size alone decides.
        if (W == master.Width() && H == master.Height()) {
            out = Composer::Premultiply(master);
            alpha = master.Alpha();
            return;
        }
        PremultipliedWindow(master, X0, Y0, X0 + W, Y0 + H, out, windowAlpha);
        alpha = windowAlpha;
    }
};

// One axis of Composer::Sample's bilinear taps at a sampling coordinate:
// the same steps, done once per photo column or row.
struct SampleAxis {
    // The defaults describe a coordinate with no taps: with both In flags false, the drawing loop
    // adds nothing.
    int I = 0;
    float W0 = 0;
    float W1 = 0;
    bool In0 = false;
    bool In1 = false;

    SampleAxis(float v, int size) {
        // Pixel centres lie at +0.5. For v = 10.2, f is 9.7, so pixel 9 gets weight 0.3 and pixel
        // 10 gets 0.7.
        const float f = v - 0.5f;
        const float fl = std::floor(f);
        const float t = f - fl;
        // Sample returns nothing for a coordinate this far out.
        if (!(std::fabs(fl) < 1e9f)) return;
        // The range check has to come before this cast, which is undefined for huge values and
        // NaN.
        I = static_cast<int>(fl);
        W0 = 1 - t;
        W1 = t;
        In0 = I >= 0 && I < size;
        In1 = I + 1 >= 0 && I + 1 < size;
    }
};

// The first master row above the crown in which the cut-out (hair, a bun, a
// head cover) covers a share of the columns x0..x1; NaN when none does.
double SubjectTop(const MasterImage& master, double x0, double x1, double crownY) {
    const int w = master.Width();
    const int c0 = std::clamp(SatInt(std::floor(x0)), 0, w);
    const int c1 = std::clamp(SatInt(std::ceil(x1)), 0, w);
    // Rows from the crown down are not searched. A crown at or above row 0 leaves no rows, and the
    // result is NaN.
    const int rows = std::clamp(SatInt(std::ceil(crownY)), 0, master.Height());
    // Two percent of the columns, but at least two pixels, so a stray opaque pixel is not taken
    // for hair: 400 columns need 8, and 60 columns need 2.
    const int need = std::max(2, (c1 - c0) / 50);
    const float* a = master.Alpha().data();
    for (int y = 0; y < rows; ++y) {
        const float* row = a + Px(w, y);
        int count = 0;
        for (int x = c0; x < c1; ++x) count += row[x] > 0.5f;
        if (count >= need) return y;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The photo row of the crown moved down, within the room the specification
// leaves, so that hair above the crown keeps a margin below the top edge.
// The scale (the head height) never changes. The room ends at the eye
// line's lower bound when the specification has one, else where the head
// stands in the middle of the free height. A head cut by the source or by
// the master's own top row is left where it is: moving it would only show
// the cut as a straight line under a band of background.
double FitSubjectTop(const MasterImage& master, const GeometryInfo& g, double top, double s, int W, int H,
                     double headPx, double pxPerMm, const std::optional<MmRange>& eye) {
    if (g.HeadClippedTop || !(s > 0)) return top;
    const double cx = (g.EyeMid[0] + g.Chin[0]) / 2;
    // Half the photo's width in master pixels, so hair that falls outside the photo's sides has no
    // influence.
    const double halfW = W * 0.5 / s;
    const double subject = SubjectTop(master, cx - halfW, cx + halfW, g.Crown[1]);
    if (std::isnan(subject) || subject == 0) return top;
    const double margin = 0.02 * H;
    // How far the highest hair row misses the margin. With H = 600 the margin is 12; for top = 40,
    // s = 0.5 and hair 80 master rows above the crown, the hair lands on row 0 and need is 12.
    const double need = margin - (top + (subject - g.Crown[1]) * s);
    if (!(need > 0)) return top;
    // Equal space above and below the head: a 400 pixel head in a 600 pixel photo may start no
    // lower than row 100.
    double room = (H - headPx) * 0.5;
    // The eyes may sink to the row that lies Min above the bottom edge; subtracting the distance
    // from crown to eyes turns that into a limit for the crown's row.
    if (eye && eye->Min) room = H - *eye->Min * pxPerMm - (g.EyeMid[1] - g.Crown[1]) * s;
    // The outer max keeps the head from moving up when the room is smaller than the current top.
    return std::max(top, std::min(top + need, room));
}

// When the master's top edge lies inside the photo (masterTopRow, the photo
// row of master row 0, more than a row down), the share of the photo's
// columns whose master pixel on that edge is more than half opaque: hair
// cut straight by the edge with background above it. 0 otherwise.
double TopCutShare(const MasterImage& master, double masterTopRow, double cx, double s, int W) {
    if (!(masterTopRow > 1) || !(s > 0) || master.Height() <= 0) return 0;
    const int w = master.Width();
    // The alpha plane starts with master row 0, so this pointer is the top edge itself.
    const float* row = master.Alpha().data();
    int count = 0;
    for (int x = 0; x < W; ++x) {
        // Maps the centre of photo column x to a master column, as Compose does before its window
        // shift, so cx must be given in whole-master coordinates. Columns beside the master count
        // as not cut, but stay in the divisor W.
        const double mx = std::floor(cx + (x + 0.5 - W * 0.5) / s);
        if (mx >= 0 && mx < w) count += row[static_cast<std::size_t>(mx)] > 0.5f;
    }
    return static_cast<double>(count) / W;
}

}  // namespace

std::array<float, 3> Composer::ParseHex(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    // Built from the untouched text, so the error shows what the caller passed, including the '#'
    // signs removed above.
    std::string message = "renk #RRGGBB olmalı: ";
    message.append(text);
    // The length is tested before the spaces are trimmed, so the six characters may include spaces
    // at either end, and fewer than six digits can remain.
    if (t.size() != 6) throw FormatError(message);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    if (t.empty()) throw FormatError(message);
    unsigned v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            throw FormatError(message);
        }
        // Digits shift in from the right, so the first pair ends up as red: "#1A2B3C" gives
        // 0x1A2B3C, whose red is 0x1A = 26, or about 0.102 after the division by 255.
        v = v * 16 + static_cast<unsigned>(d);
    }
    return {static_cast<float>((v >> 16) & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
            static_cast<float>(v & 0xFF) / 255.0f};
}

MasterImage Composer::Crop(const MasterImage& master, int x0, int y0, int x1, int y1) {
    const int mw = master.Width();
    // Rejects bad windows before the offsets are cast to size_t, where a negative one would become
    // huge. Equal ends pass and give an empty image.
    if (x0 < 0 || y0 < 0 || x1 > mw || y1 > master.Height() || x1 < x0 || y1 < y0) {
        throw ArgumentError("crop window");
    }
    const int w = x1 - x0;
    const int h = y1 - y0;
    Rgb rgb(w, h);
    FloatMap alpha(Px(w, h));
    const Rgb& src = master.Rgb();
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::size_t s = Px(mw, y0 + y) + static_cast<std::size_t>(x0);
            const std::size_t d = Px(w, y);
            std::copy_n(src.R.data() + s, w, rgb.R.data() + d);
            std::copy_n(src.G.data() + s, w, rgb.G.data() + d);
            std::copy_n(src.B.data() + s, w, rgb.B.data() + d);
            std::copy_n(master.Alpha().data() + s, w, alpha.data() + d);
        }
    });
    return MasterImage(std::move(rgb), std::move(alpha));
}

// Averaging plain colours would let the hidden colour of transparent pixels bleed into hair edges.
// Multiplied by alpha, such a pixel adds nothing, so later reductions and samples can simply sum.
Rgb Composer::Premultiply(const MasterImage& master) {
    const int w = master.Width();
    const int h = master.Height();
    Rgb out(w, h);
    const Rgb& src = master.Rgb();
    const FloatMap& a = master.Alpha();
    Par::Rows(h, [&](int first, int last) {
        for (std::size_t i = Px(w, first); i < Px(w, last); ++i) {
            out.R[i] = src.R[i] * a[i];
            out.G[i] = src.G[i] * a[i];
            out.B[i] = src.B[i] * a[i];
        }
    });
    return out;
}

// Bilinear sample of four pixels around x, y. Taps outside the image are left out and the rest is
// not scaled up, so the border fades towards zero. The colour is premultiplied when img is, and
// alpha must have the size of img.
std::array<float, 4> Composer::Sample(const Rgb& img, std::span<const float> alpha, float x, float y) {
    const float fx = x - 0.5f;
    const float fy = y - 0.5f;
    const float flx = std::floor(fx);
    const float fly = std::floor(fy);
    const float tx = fx - flx;
    const float ty = fy - fly;
    std::array<float, 4> out{0, 0, 0, 0};
    if (!(std::fabs(flx) < 1e9f) || !(std::fabs(fly) < 1e9f)) return out;
    const int ix = static_cast<int>(flx);
    const int iy = static_cast<int>(fly);
    for (int i = 0; i < 2; ++i) {
        const int yy = iy + i;
        // Skipping a row or column outside the image also keeps the index below from wrapping.
        if (yy < 0 || yy >= img.Height) continue;
        const float wy = i ? ty : 1 - ty;
        for (int j = 0; j < 2; ++j) {
            const int xx = ix + j;
            if (xx < 0 || xx >= img.Width) continue;
            const float wgt = (j ? tx : 1 - tx) * wy;
            const std::size_t k = Px(img.Width, yy) + static_cast<std::size_t>(xx);
            out[0] += img.R[k] * wgt;
            out[1] += img.G[k] * wgt;
            out[2] += img.B[k] * wgt;
            out[3] += alpha[k] * wgt;
        }
    }
    return out;
}

void Composer::Sharpen(Rgb& image, double strength) {
    const float k = static_cast<float>(strength);
    const int w = image.Width;
    const int h = image.Height;
    for (PixelVector<float>* plane : {&image.R, &image.G, &image.B}) {
        // The blur is a complete copy made before the plane is overwritten, so no pixel sees a
        // neighbour that is already sharpened. With value 0.6, blur 0.5 and strength 0.25 the
        // result is 0.625.
        FloatMap blurred = Img::Box(*plane, w, h, 1);
        float* v = plane->data();
        Par::Rows(h, [&](int first, int last) {
            for (std::size_t i = Px(w, first); i < Px(w, last); ++i) {
                v[i] = std::clamp(v[i] + (v[i] - blurred[i]) * k, 0.0f, 1.0f);
            }
        });
    }
}

ComposeResult Composer::Compose(const MasterImage& master, const GeometryInfo& geometry,
                                const PhotoSpec& spec, const ComposeOptions& options) {
    CheckPoint(geometry.Crown, "crown");
    CheckPoint(geometry.Chin, "chin");
    CheckPoint(geometry.EyeMid, "eye_mid");

    int dpi = options.Dpi.value_or(spec.DpiOrDefault());
    // A dpi given by the caller takes precedence over the digital pixel size, and both pixel sides
    // must be positive for that size to count.
    const bool digital = !options.Dpi && spec.Digital && spec.Digital->WPx.value_or(0) > 0 &&
                         spec.Digital->HPx.value_or(0) > 0;
    const std::pair<std::int32_t, std::int32_t> size =
        options.Dpi ? spec.PixelSize(options.Dpi) : digital ? spec.PixelSize() : spec.PixelSize(dpi);
    const int W = size.first;
    const int H = size.second;
    // The negated test also rejects a NaN width, which would otherwise spread through each measure
    // below.
    if (W <= 0 || H <= 0 || !(spec.Size.W > 0)) throw ArgumentError("photo size");
    // Derived from the width and used for vertical distances too, since the head is scaled equally
    // in both directions. 600 pixels across 50 mm give 12 per mm.
    const double pxPerMm = W / spec.Size.W;
    // At a digital pixel size the photo's real resolution is what it is
    // made for, so the density and the effective resolution tell the truth.
    if (digital) dpi = SatInt(std::round(W * 25.4 / spec.Size.W));
    const double targetHeadPx = spec.TargetHeadMm() * pxPerMm;

    double crownY = geometry.Crown[1];
    double chinY = geometry.Chin[1];
    const double eyeY = geometry.EyeMid[1];
    double cx = (geometry.EyeMid[0] + geometry.Chin[0]) / 2;
    // Photo pixels per master pixel. A 34 mm head at 12 pixels per mm needs 408 pixels, so 816
    // master rows from crown to chin give 0.5. The lower bound of 1 prevents a division by zero or
    // a negative scale.
    const double s = targetHeadPx / std::max(1.0, chinY - crownY);

    double top;
    const auto& eye = spec.EyeLineFromBottomMm;
    if (eye && (eye->Min || eye->Max)) {
        // The middle of the range when both ends are given, otherwise the one end that exists.
        const double eyeMm = eye->Min && eye->Max ? (*eye->Min + *eye->Max) / 2 : eye->Min ? *eye->Min : *eye->Max;
        // Puts the eyes on their row and steps back to the crown. With H = 720, eyes 30 mm up at
        // 12 per mm and 400 master rows from crown to eyes at s = 0.5, that is 720 - 360 - 200 =
        // 160. At least 1 keeps the crown inside the photo.
        top = std::max(1.0, H - eyeMm * pxPerMm - (eyeY - crownY) * s);
    } else {
        top = (H - targetHeadPx) * options.TopMarginShare;
    }
    // Must come before the lines that follow, which all depend on the final top.
    top = FitSubjectTop(master, geometry, top, s, W, H, targetHeadPx, pxPerMm, eye);
    // This share, the eye row and the transform below use whole-master coordinates, so they are
    // computed before cx and crownY are shifted to the window.
    const double topCut = TopCutShare(master, top - crownY * s, cx, s, W);
    const double eyeRow = top + (eyeY - crownY) * s;
    // Sends the photo's middle column to cx and row top to crownY, with 1 / s master pixels per
    // photo pixel in both directions.
    const Affine masterFromPhoto{1 / s, 0, cx - W * 0.5 / s, 0, 1 / s, crownY - top / s};
    // Without a known source bottom this limit is out of reach, so no photo row counts as
    // uncovered.
    double srcBottom = geometry.SourceBottomY.value_or(std::numeric_limits<double>::max());

    const std::string bgText = options.Background ? *options.Background
                               : spec.Background && spec.Background->Colors && !spec.Background->Colors->empty()
                                   ? spec.Background->Colors->front()
                                   : std::string("#FFFFFF");
    const std::array<float, 3> bg = ParseHex(bgText);

    // Only the window the photo needs, with a margin for the taps. The
    // window is cut and premultiplied in one pass (the same values as Crop
    // then Premultiply), or read straight by the area reduction.
    Rgb premul;
    FloatMap windowAlpha;
    std::span<const float> alpha;
    SourceWindow window{0, 0, master.Width(), master.Height()};
    {
        const double halfW = W * 0.5 / s;
        using I64 = std::int64_t;
        // The margin is applied in 64 bits because SatInt may return an int limit, where
        // subtracting or adding 4 would overflow.
        const int x0 = static_cast<int>(std::max<I64>(0, I64{SatInt(std::floor(cx - halfW))} - 4));
        const int x1 = static_cast<int>(std::min<I64>(master.Width(), I64{SatInt(std::ceil(cx + halfW))} + 4));
        const int y0 = static_cast<int>(std::max<I64>(0, I64{SatInt(std::floor(crownY - top / s))} - 4));
        const int y1 =
            static_cast<int>(std::min<I64>(master.Height(), I64{SatInt(std::ceil((H - top) / s + crownY))} + 4));
        // When the photo does not meet the master at all, the window stays the whole master, and
        // sampling outside it gives plain background.
        if (x1 > x0 && y1 > y0 && (x1 - x0 < master.Width() || y1 - y0 < master.Height())) {
            window = {x0, y0, x1 - x0, y1 - y0};
            // These values shift together, so their differences stay valid. eyeY is left alone
            // because eyeRow is already known.
            cx -= x0;
            crownY -= y0;
            chinY -= y0;
            srcBottom -= y0;
        }
    }

    double prescale = 1;
    Rgb reducedRgb;
    FloatMap reducedAlpha;
    const Rgb* sampleRgb = &premul;
    std::span<const float> sampleAlpha = alpha;
    // A bilinear sample reads just two pixels per axis, so a strong reduction would skip master
    // pixels and alias. An averaging reduction goes first.
    if (s < 0.66) {
        const int sw = window.W;
        const int sh = window.H;
        // Aims at 1.3 times the final size, so the sampling that follows still shrinks slightly.
        // For s = 0.5, k is 0.65 and a window 1000 wide becomes 650.
        const double k = std::min(1.0, s * 1.3);
        const int w2 = std::max(1, SatInt(std::nearbyint(k * sw)));
        const int h2 = std::max(1, SatInt(std::nearbyint(k * sh)));
        // Taken from the rounded width rather than from k, so that the columns match the reduced
        // plane.
        prescale = static_cast<double>(w2) / sw;
        // True when both sides keep more than two thirds of their size. s = 0.6 gives k = 0.78 and
        // comes here; s = 0.5 gives 0.65 and takes the area reduction.
        if (w2 * 1.5 > sw && h2 * 1.5 > sh) {
            // A mild reduction resamples instead.
            window.Premultiply(master, premul, windowAlpha, alpha);
            Img::ResizeRgbAlpha(premul, alpha, w2, h2, reducedRgb, reducedAlpha);
            // Frees the large planes before the photo is made. alpha may now point to released
            // memory, so from here on just the reduced planes may be read.
            premul = Rgb();
            windowAlpha = FloatMap();
        } else {
            ReducePremultiplied(master, window.X0, window.Y0, sw, sh, w2, h2, reducedRgb, reducedAlpha);
        }
        sampleRgb = &reducedRgb;
        sampleAlpha = reducedAlpha;
    } else {
        window.Premultiply(master, premul, windowAlpha, alpha);
        // Has to be set again: the view copied further up was taken while alpha was still empty.
        sampleAlpha = alpha;
    }

    const int sampleW = sampleRgb->Width;
    const int sampleH = sampleRgb->Height;
    std::vector<SampleAxis> columns;
    columns.reserve(static_cast<std::size_t>(W));
    for (int x = 0; x < W; ++x) {
        // Inverts the scale around the photo's middle, then moves into the reduced plane. It stays
        // in double until the final cast, which limits rounding on wide masters.
        const double mx = (cx + (x + 0.5 - W * 0.5) / s) * prescale;
        columns.emplace_back(static_cast<float>(mx), sampleW);
    }
    Rgb photo(W, H);
    // Cut-out pixels on the photo's top row: only the worker that draws
    // row 0 counts.
    int topCovered = 0;
    Par::Rows(H, [&](int first, int last) {
        const float* pr = sampleRgb->R.data();
        const float* pg = sampleRgb->G.data();
        const float* pb = sampleRgb->B.data();
        const float* pa = sampleAlpha.data();
        for (int y = first; y < last; ++y) {
            // The vertical counterpart: photo row top falls on crownY, then prescale applies as
            // for the columns.
            const double my = ((y + 0.5 - top) / s + crownY) * prescale;
            const SampleAxis row(static_cast<float>(my), sampleH);
            std::size_t i = Px(W, y);
            for (int x = 0; x < W; ++x, ++i) {
                const SampleAxis& col = columns[static_cast<std::size_t>(x)];
                // Composer::Sample's sums, tap by tap in its order.
                float p[4] = {0, 0, 0, 0};
                for (int t = 0; t < 2; ++t) {
                    if (!(t ? row.In1 : row.In0)) continue;
                    const float wy = t ? row.W1 : row.W0;
                    const std::size_t line = Px(sampleW, row.I + t);
                    for (int j = 0; j < 2; ++j) {
                        if (!(j ? col.In1 : col.In0)) continue;
                        const float wgt = (j ? col.W1 : col.W0) * wy;
                        const std::size_t k = line + static_cast<std::size_t>(col.I + j);
                        p[0] += pr[k] * wgt;
                        p[1] += pg[k] * wgt;
                        p[2] += pb[k] * wgt;
                        p[3] += pa[k] * wgt;
                    }
                }
                // Counted from the sampled alpha, before the background covers up what was
                // cut-out.
                if (y == 0) topCovered += p[3] > 0.5f;
                // The sampled colour already carries its alpha, so only the background is
                // weighted. Alpha 0.75 adds a quarter of the background; outside the master all
                // sums are 0 and the background shows unchanged.
                const float a = 1 - p[3];
                photo.R[i] = bg[0] * a + p[0];
                photo.G[i] = bg[1] * a + p[1];
                photo.B[i] = bg[2] * a + p[2];
            }
        }
    });

    // Runs upwards from the bottom and stops at the first covered row, since the master row falls
    // steadily with y. crownY and srcBottom are both relative to the window here.
    int uncovered = 0;
    for (int y = H - 1; y >= 0; --y) {
        if (!((y + 0.5 - top) / s + crownY > srcBottom)) break;
        ++uncovered;
    }

    // Runs on the blended photo, so edges against the background are sharpened as well. The counts
    // above are unaffected.
    if (options.OutputSharpen > 0) Sharpen(photo, options.OutputSharpen);

    ComposeResult r;
    r.Image = photo.ToBitmap();
    r.Dpi = dpi;
    // Equals the target head height unless the crown-to-chin distance was below one master pixel
    // and the scale used the lower bound.
    r.HeadMm = s * (chinY - crownY) / pxPerMm;
    r.EyeFromBottomMm = (H - eyeRow) / pxPerMm;
    // An enlargement by 1.5 at 300 dpi leaves 200 master pixels per inch. Without enlargement the
    // photo's own dpi is the limit.
    r.EffectiveDpi = s > 1 ? dpi / s : dpi;
    r.UncoveredBottomFrac = static_cast<double>(uncovered) / H;
    r.TopEdgeSubjectFrac = static_cast<double>(topCovered) / W;
    r.TopCutSubjectFrac = topCut;
    char hex[8] = {'#'};
    for (int k = 0; k < 3; ++k) {
        // Rounding undoes the division by 255 in ParseHex, so each byte returns exactly. Writing
        // the text from bg brings inputs such as "#ffffff" into one form.
        const int v = static_cast<int>(std::nearbyint(bg[static_cast<std::size_t>(k)] * 255.0));
        hex[1 + 2 * k] = HexDigit(v >> 4);
        hex[2 + 2 * k] = HexDigit(v);
    }
    r.Background.assign(hex, 7);
    r.ScaleFromMaster = s;
    r.AtPixelSize = digital;
    r.MasterFromPhoto = masterFromPhoto;
    return r;
}

// Encodes the same bitmap afresh at each quality, so losses do not add up. Without maxKb the first
// result is returned.
std::vector<std::uint8_t> Composer::EncodeJpeg(const Bitmap& image, std::int32_t dpi, int startQuality,
                                               std::optional<std::int32_t> maxKb) {
    if (image.Width <= 0 || image.Height <= 0) throw ArgumentError("empty bitmap");
    TjHandle tj;
    tj.h = tjInitCompress();
    if (tj.h == nullptr) throw InvalidOperationError("JPEG kodlayıcı açılamadı");
    int q = startQuality;
    for (;;) {
        // The density is set before the size is measured, so the limit applies to the bytes the
        // caller receives.
        std::vector<std::uint8_t> bytes = JpegDpi::SetDensity(EncodeOnce(tj.h, image, q), dpi);
        // The limit is multiplied in 64 bits to avoid overflow. At quality 40 or below the result
        // is returned even if it is still too large, which ends the loop: from 95 there are at
        // most 12 encodings, and from 42 the last one uses 37.
        if (!maxKb || static_cast<std::int64_t>(bytes.size()) <= static_cast<std::int64_t>(*maxKb) * 1024 ||
            q <= 40) {
            return bytes;
        }
        q -= 5;
    }
}

}  // namespace selvano
