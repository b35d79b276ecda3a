/*
 * Arranges groups of equal-sized photos as blocks of rows stacked down a sheet and centred within
 * its margins. Options lists, per group, the orientations and column counts that fit the width.
 * Compute tries the combinations of these, keeps the best one that fits the height, and turns it
 * into cells and warnings. Ties go to the combination met first, so the order in which Options
 * lists its entries affects the result. When nothing fits, the error text comes from NoFit.
 */
#include "core/print/layout_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>

#include "core/base/errors.h"
#include "core/print/number_text.h"

namespace selvano {
namespace {

constexpr double Eps = 1e-9;

// One arrangement of one group.
struct Option {
    bool Rot = false;
    // Gap between columns; at most GapMm, less when the columns had to move together.
    double Gx = 0;
    int Cols = 0;
    int Rows = 0;
    double Cw = 0;
    double Ch = 0;
    // Width of the whole block, gaps included; Compute centres the group by it.
    double Bw = 0;
};

std::vector<Option> Options(const Group& g, const LayoutOptions& o, double usableW) {
    std::vector<bool> orientations;
    // Turning a square changes nothing, so even ForceRotate gives it no rotated entry and no
    // rotation warning.
    if (g.Size.WidthMm == g.Size.HeightMm)
        orientations = {false};
    else if (o.ForceRotate)
        orientations = {true};
    else if (o.AllowRotate)
        orientations = {false, true};
    else
        orientations = {false};

    std::vector<Option> out;
    for (bool rot : orientations) {
        const double cw = rot ? g.Size.HeightMm : g.Size.WidthMm;
        const double ch = rot ? g.Size.WidthMm : g.Size.HeightMm;
        // Eps keeps a column that fits exactly from being lost when the division lands just below
        // a whole number.
        const double q = std::floor(usableW / cw + Eps);
        // The negated test also catches NaN, and the cap keeps the conversion in range.
        const std::int64_t fit = !(q >= 0) ? 0 : q >= 2147483648.0 ? 2147483647 : static_cast<std::int64_t>(q);
        const int maxCols = static_cast<int>(std::min<std::int64_t>(fit, g.Count));
        for (int cols = 1; cols <= maxCols; ++cols) {
            // Three 50 mm columns in 152 mm leave (152 - 150) / 2 = 1 mm per gap. With GapMm 5
            // that entry survives only if AllowZeroGapFallback is set.
            const double gx = cols == 1 ? o.GapMm : std::min(o.GapMm, (usableW - cols * cw) / (cols - 1));
            if (gx < o.GapMm - Eps && !o.AllowZeroGapFallback) continue;
            // Rounds up: 8 photos in 3 columns take 3 rows. The 64-bit sum cannot overflow for
            // large counts.
            const int rows = static_cast<int>((static_cast<std::int64_t>(g.Count) + cols - 1) / cols);
            out.push_back({rot, gx, cols, rows, cw, ch, cols * cw + (cols - 1) * gx});
        }
    }
    return out;
}

// Half to even at 6 (or 4) decimals; huge values stay as they are.
double RoundTo(double v, double scale) {
    // Doubles this large have no fraction left to round.
    if (std::abs(v) >= 1e16) return v;
    return std::nearbyint(v * scale) / scale;
}

std::string NoFit(const Paper& paper, const std::vector<Group>& groups, const LayoutOptions& o) {
    std::string list;
    for (const Group& g : groups) {
        if (!list.empty()) list += " + ";
        list += std::to_string(g.Count) + "×" + NumberText::Shortest(g.Size.WidthMm) + "×" +
                NumberText::Shortest(g.Size.HeightMm);
    }
    return "Sığmıyor: " + list + " → " + paper.Name + " (" + NumberText::Shortest(paper.WidthMm) + "×" +
           NumberText::Shortest(paper.HeightMm) + " mm, kenar " + NumberText::Shortest(o.MarginMm) + " mm)";
}

}  // namespace

SheetLayout LayoutEngine::Compute(const Paper& paper, const std::vector<Group>& groups,
                                  const std::optional<LayoutOptions>& options) {
    if (groups.empty()) throw ArgumentError("En az bir grup gerekir");
    const LayoutOptions o = options.value_or(LayoutOptions{});
    const double usableW = paper.WidthMm - 2 * o.MarginMm;
    const double usableH = paper.HeightMm - 2 * o.MarginMm;

    std::vector<std::vector<Option>> cands;
    for (const Group& g : groups) {
        cands.push_back(Options(g, o, usableW));
        // A count of 0 or less also ends here, since it yields no columns.
        if (cands.back().empty()) throw InvalidOperationError(NoFit(paper, groups, o));
    }

    // Odometer over one candidate per group, the last group turning fastest.
    const std::size_t n = groups.size();
    // best stays empty until a combination fits, which is how the code below tells that none did.
    std::vector<std::size_t> at(n, 0), best;
    std::tuple<int, int, double> bestKey{};
    double bestGy = 0;
    for (;;) {
        int r = 0;
        double hc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Option& c = cands[i][at[i]];
            r += c.Rows;
            hc += c.Rows * c.Ch;
        }
        if (hc <= usableH + Eps) {
            // One vertical gap serves the whole sheet, between groups as well as between rows of a
            // group, so r rows share r - 1 gaps.
            const double gy = r == 1 ? o.GapMm : std::min(o.GapMm, (usableH - hc) / (r - 1));
            if (!(gy < o.GapMm - Eps && !o.AllowZeroGapFallback)) {
                int shrunk = 0, rotations = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const Option& c = cands[i][at[i]];
                    if (c.Cols > 1 && c.Gx < o.GapMm - Eps) ++shrunk;
                    if (c.Rot) ++rotations;
                }
                if (r > 1 && gy < o.GapMm - Eps) ++shrunk;
                // Compared left to right: fewer squeezed gaps, then fewer rotated groups, then the
                // shorter block. A rotated layout with full gaps therefore beats an upright one
                // with squeezed gaps.
                const std::tuple<int, int, double> key{shrunk, rotations, hc + (r - 1) * gy};
                if (best.empty() || key < bestKey) {
                    best = at;
                    bestKey = key;
                    bestGy = gy;
                }
            }
        }
        // Advances the last index; one that reaches its end returns to 0 and carries to the group
        // before. With 2 and 3 candidates, (0,2) is followed by (1,0). i reaches 0 once the first
        // index wraps too.
        std::size_t i = n;
        while (i > 0 && ++at[i - 1] == cands[i - 1].size()) at[--i] = 0;
        if (i == 0) break;
    }
    if (best.empty()) throw InvalidOperationError(NoFit(paper, groups, o));

    SheetLayout out;
    out.Paper = paper;
    const double gy = bestGy;
    int totalRows = 0;
    double blockH = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Option& c = cands[i][best[i]];
        totalRows += c.Rows;
        blockH += c.Rows * c.Ch;
    }
    blockH += (totalRows - 1) * gy;
    double y = o.MarginMm + (usableH - blockH) / 2;
    double gapX = o.GapMm;
    for (std::size_t i = 0; i < n; ++i) {
        const Group& g = groups[i];
        const Option& c = cands[i][best[i]];
        // Each group is centred on its own block width, so groups need not share a left edge.
        const double x0 = o.MarginMm + (usableW - c.Bw) / 2;
        for (int j = 0; j < g.Count; ++j) {
            // Rows fill from the left: with 3 columns, photo 7 lands in row 2, column 1. A short
            // last row is not centred.
            const int row = j / c.Cols, col = j % c.Cols;
            out.Cells.push_back({g.Size.Id, RoundTo(x0 + col * (c.Cw + c.Gx), 1e6),
                                 RoundTo(y + row * (c.Ch + gy), 1e6), c.Cw, c.Ch, c.Rot});
        }
        // The gap after the last row also separates this group from the next.
        y += c.Rows * (c.Ch + gy);
        if (c.Cols > 1 && c.Gx < o.GapMm - Eps) {
            out.Warnings.push_back(g.Size.Id + ": yatayda " + NumberText::Shortest(o.GapMm) +
                                   " mm boşluk sığmadı → " + NumberText::UpTo2(c.Gx) + " mm" +
                                   (c.Gx < Eps ? " (bitişik, ortak kesim çizgisi)." : "."));
            // With several groups, GapX reports the narrowest squeezed gap.
            gapX = std::min(gapX, c.Gx);
        }
        if (c.Rot) out.Warnings.push_back(g.Size.Id + ": sığdırmak için 90° döndürüldü.");
    }
    if (totalRows > 1 && gy < o.GapMm - Eps)
        out.Warnings.push_back("Dikeyde " + NumberText::Shortest(o.GapMm) + " mm boşluk sığmadı → " +
                               NumberText::UpTo2(gy) + " mm.");
    out.GapX = RoundTo(gapX, 1e6);
    out.GapY = RoundTo(gy, 1e6);
    return out;
}

}  // namespace selvano
