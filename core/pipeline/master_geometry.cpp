/*
 * Lays out the master, an upright frame around a head, and measures the person on its pixel maps.
 * MasterGeometry sets the size and the source-to-master transform; the other methods read
 * row-major maps of that frame, where a pixel's centre lies at half coordinates and alpha above
 * 0.5 means person. DropTopRows moves the frame and its recorded geometry together, so the two
 * stay in step. CorrectCrown combines HairTop and HeadClippedTop to revise the crown that
 * MasterGeometry estimated.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/master/round_dec.h"
#include "core/pipeline/processor.h"

namespace selvano {

namespace {

// Truncates toward zero, saturating; NaN gives 0.
int ToInt(double v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it as for
    // values outside int's range.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::size_t At(int x, int y, int w) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
}

void CheckMap(std::span<const float> map, int w, int h) {
    // Negative sizes are tested first, since they would wrap in the cast to size_t. A longer map
    // passes; its surplus is ignored.
    if (w < 0 || h < 0 || map.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
        throw ArgumentError("map size");
    }
}

// Columns above half alpha a row needs to count as holding the person:
// stray hairs and matting specks stay below.
int RowNeed(int w) { return std::max(3, w / 200); }

}  // namespace

MasterFrame Processor::MasterGeometry(const HeadGeometry& head, double rollDeg,
                                      const MasterFrameOptions& o) {
    // Shrinks, never enlarges: a 2000 px head with a limit of 1000 gives 0.5, an 800 px head stays
    // at 1. The inner max keeps a zero height from dividing.
    const double s = std::min(1.0, o.MasterMaxHeadPx / std::max(1.0, head.HeadHeightPx));
    const double headM = head.HeadHeightPx * s;
    // Projects the eye-to-crown vector onto the head's up direction, so a tilted head gives its
    // true length; this needs (UpX, UpY) to be a unit vector.
    const double crownToEye =
        ((head.CrownX - head.EyeMidX) * head.UpX + (head.CrownY - head.EyeMidY) * head.UpY) * s;
    const double eyeToChin =
        ((head.EyeMidX - head.ChinX) * head.UpX + (head.EyeMidY - head.ChinY) * head.UpY) * s;
    const double top = headM * o.MasterTopHeads;
    const double bottom = headM * o.MasterBottomHeads;

    MasterFrame f;
    f.W = ToInt(std::ceil(headM * o.MasterWidthHeads));
    const double eyeRow = top + crownToEye;
    // With top 500, crownToEye 450, eyeToChin 550 and bottom 400, eyeRow is 950 and H is 1900.
    f.H = ToInt(std::ceil(eyeRow + eyeToChin + bottom));
    // The eye midpoint goes to the origin first, so that rotation and scale pivot on it, and then
    // to the frame's centre column at eyeRow.
    f.T = Affine::Translate(-head.EyeMidX, -head.EyeMidY)
              .Then(Affine::RotateScale(-rollDeg, s))
              .Then(Affine::Translate(f.W * 0.5, eyeRow));

    GeometryInfo& g = f.Geometry;
    for (double c : f.T.ToArray()) g.MasterFromSource.push_back(RoundDec(c, 6));
    g.RollCorrectedDeg = RoundDec(-rollDeg, 3);
    g.Scale = RoundDec(s, 5);
    PointD chin = f.T.Apply(head.ChinX, head.ChinY);
    PointD crown = f.T.Apply(head.CrownX, head.CrownY);
    g.Chin = {RoundDec(chin.X, 1), RoundDec(chin.Y, 1)};
    g.Crown = {RoundDec(crown.X, 1), RoundDec(crown.Y, 1)};
    g.CrownSkull = g.Crown;
    g.CrownMode = head.CrownMode;
    g.EyeMid = {RoundDec(f.W * 0.5, 1), RoundDec(eyeRow, 1)};
    g.HeadPx = RoundDec(headM, 1);
    g.FrameBoxHeadUnits = {o.MasterTopHeads, o.MasterBottomHeads, o.MasterWidthHeads};
    f.HeadPx = headM;
    return f;
}

double Processor::SourceRowsAboveCut(std::span<const float> alpha, int w, int h, const Affine& masterToSource,
                                     const RectI& source) {
    CheckMap(alpha, w, h);
    // Columns whose point half a row above the master still lies in the source.
    std::vector<char> above(static_cast<std::size_t>(std::max(0, w)));
    for (int x = 0; x < w; ++x) {
        // Half a row above the master is the centre of row -1, the first row lost to the cut.
        const PointD p = masterToSource.Apply(x + 0.5, -0.5);
        above[static_cast<std::size_t>(x)] =
            p.X >= source.Left && p.Y >= source.Top && p.X <= source.Right && p.Y <= source.Bottom;
    }
    std::vector<char> cut(above.size());
    bool any = false;
    for (int y = 0; y < std::min(3, h); ++y) {
        int count = 0;
        for (int x = 0; x < w; ++x) {
            const bool person = above[static_cast<std::size_t>(x)] && alpha[At(x, y, w)] > 0.5f;
            count += person;
            cut[static_cast<std::size_t>(x)] |= static_cast<char>(person);
        }
        any = any || count > RowNeed(w);
    }
    if (!any) return 0;
    // The source's top edge in a column: the master row y where the source
    // row D x + E y + F reaches source.Top.
    const auto m = masterToSource.ToArray();
    // With E near zero the source row hardly changes down a column and the division below has no
    // usable result. The negated test also catches NaN.
    if (!(std::fabs(m[4]) > 1e-9)) return 0;
    double most = 0;
    for (int x = 0; x < w; ++x) {
        if (!cut[static_cast<std::size_t>(x)]) continue;
        // With source.Top 0, D 0, E 2 and F 100 the edge is at -50, so 50 source-backed rows lie
        // above the cut.
        const double edge = (source.Top - m[5] - m[3] * (x + 0.5)) / m[4];
        most = std::max(most, -edge);
    }
    return most;
}

int Processor::SpareTopRows(std::span<const float> alpha, int w, int h, int most, int pad) {
    CheckMap(alpha, w, h);
    int first = h;
    for (int y = 0; y < h && first == h; ++y) {
        int count = 0;
        for (int x = 0; x < w; ++x) count += alpha[At(x, y, w)] > 0.5f;
        if (count > RowNeed(w)) first = y;
    }
    // With first 120, pad 20 and most 80 the result is 80. If no row holds the person, first is
    // still h, and the whole height less pad counts as spare up to most.
    return std::clamp(first - pad, 0, std::max(0, most));
}

void Processor::DropTopRows(MasterFrame& f, int rows) {
    if (rows < 0 || rows > f.H) throw ArgumentError("rows");
    if (rows == 0) return;
    GeometryInfo& g = f.Geometry;
    // Appended after the existing transform, so the shift is in master pixels, not source pixels.
    f.T = f.T.Then(Affine::Translate(0, -rows));
    f.H -= rows;
    g.MasterFromSource.clear();
    for (double c : f.T.ToArray()) g.MasterFromSource.push_back(RoundDec(c, 6));
    for (std::vector<double>* p : {&g.Chin, &g.Crown, &g.CrownSkull, &g.EyeMid}) {
        if (p->size() >= 2) (*p)[1] = RoundDec((*p)[1] - rows, 1);
    }
    if (g.HairTopY) g.HairTopY = RoundDec(*g.HairTopY - rows, 1);
    if (g.SourceBottomY) g.SourceBottomY = *g.SourceBottomY - rows;
    // Divides by f.HeadPx, the height the margins were laid out with, as CorrectCrown may have
    // changed g.HeadPx. Dropping 100 rows at 1000 px takes 0.1 off the top margin.
    if (!g.FrameBoxHeadUnits.empty() && f.HeadPx > 0) g.FrameBoxHeadUnits[0] -= rows / f.HeadPx;
}

void Processor::RestrictToRegion(std::span<float> valid, int w, int h, const RectI& region,
                                 const Affine& m2s) {
    CheckMap(valid, w, h);
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            for (int x = 0; x < w; ++x) {
                PointD p = m2s.Apply(x + 0.5, y + 0.5);
                if (p.X < region.Left || p.Y < region.Top || p.X > region.Right || p.Y > region.Bottom) {
                    valid[At(x, y, w)] = 0;
                }
            }
        }
    });
}

// Judges by the middle column alone, from below. If row 899 of 1000 is the lowest valid one the
// result is 900; nullopt means the source reaches the last row, and 0 that the column has no valid
// pixel.
std::optional<double> Processor::SourceBottom(std::span<const float> valid, int w, int h) {
    CheckMap(valid, w, h);
    const int cx = w / 2;
    if (w <= 0) return 0.0;
    for (int y = h - 1; y >= 0; --y) {
        if (valid[At(cx, y, w)] > 0.5f) {
            if (y == h - 1) return std::nullopt;
            return static_cast<double>(y + 1);
        }
    }
    return 0.0;
}

double Processor::HairTop(std::span<const float> alpha, int w, int h, double centre, double half,
                          double limit) {
    CheckMap(alpha, w, h);
    const int x0 = std::max(0, ToInt(centre - half));
    const int x1 = std::min(w, ToInt(centre + half));
    const int rows = std::min(h, ToInt(limit));
    // A twentieth of the window, at least 3: a window of 200 columns needs 10, one of 40 needs 3.
    const int need = std::max(3, (x1 - x0) / 20);
    for (int y = 0; y < rows; ++y) {
        int count = 0;
        for (int x = x0; x < x1; ++x) {
            if (alpha[At(x, y, w)] > 0.5f) ++count;
        }
        if (count >= need) return y;
    }
    // Row 0 is a real answer, so NaN stands for no hair found.
    return std::numeric_limits<double>::quiet_NaN();
}

bool Processor::HeadClippedTop(std::span<const float> alpha, std::span<const float> valid, int w,
                               int h, double centre, double half) {
    CheckMap(alpha, w, h);
    CheckMap(valid, w, h);
    const int x0 = std::max(0, ToInt(centre - half));
    const int x1 = std::min(w, ToInt(centre + half));
    // Each column's first valid row below the top one, found row by row so
    // the walk stays in order in memory.
    int count = 0;
    std::vector<char> open(static_cast<std::size_t>(std::max(0, x1 - x0)), 1);
    int left = std::max(0, x1 - x0);
    // Starts at 1 because each hit is compared with the row above. A column valid from row 0
    // closes here without being counted.
    for (int y = 1; y < h && left > 0; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (!open[static_cast<std::size_t>(x - x0)] || !(valid[At(x, y, w)] >= 0.5f)) continue;
            open[static_cast<std::size_t>(x - x0)] = 0;
            --left;
            // Person directly below invalid pixels means the source ended inside the head in this
            // column.
            if (valid[At(x, y - 1, w)] < 0.5f && alpha[At(x, y, w)] > 0.5f) ++count;
        }
    }
    // More than an eighth of the columns must be clipped: over 10 of 80. An empty window gives
    // false.
    return (x1 - x0) / 8 < count;
}

void Processor::CorrectCrown(GeometryInfo& g, std::span<const float> alpha,
                             std::span<const float> valid, int w, int h) {
    if (g.EyeMid.size() < 2 || g.Chin.size() < 2 || g.Crown.size() < 2 || g.CrownSkull.size() < 2) {
        throw ArgumentError("geometry points");
    }
    const double hairTop = HairTop(alpha, w, h, g.EyeMid[0], g.HeadPx * 0.3, g.Chin[1]);
    if (!std::isnan(hairTop)) {
        g.HairTopY = RoundDec(hairTop, 1);
        // Rows grow downwards, so the crown is only ever lowered to the hair, never raised. With
        // the skull at 100, hair at 130 and the chin at 1100, HeadPx becomes 970.
        if (hairTop > g.CrownSkull[1]) {
            g.Crown = {g.CrownSkull[0], hairTop};
            g.CrownMode = "alpha-top (saç/kafatası tahmininden alçak)";
        }
    }
    g.HeadPx = RoundDec(g.Chin[1] - g.Crown[1], 1);
    // Runs after HeadPx is renewed, because its search width is taken from it.
    g.HeadClippedTop = HeadClippedTop(alpha, valid, w, h, g.EyeMid[0], g.HeadPx * 0.35);
}

}  // namespace selvano
