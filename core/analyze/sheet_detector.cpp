/*
 * Finds the part of an image belonging to its largest face and decides whether the image is a
 * sheet of several photos. Analyse marks white pixels, splits rows and columns into bands at white
 * gaps, and counts the band crossings that hold a face of similar size. The region starts from the
 * largest face's cell, is narrowed halfway towards similar faces and, for a sheet, is trimmed of
 * white paper. Rectangles and bands are half-open throughout, and the how string records which
 * steps changed the region.
 */
#include "core/analyze/sheet_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/base/errors.h"

namespace selvano {

namespace {

constexpr float kWhite = 225.0f / 255.0f;

// Drops the fraction towards zero, saturating instead of overflowing.
int Cut(double v) {
    // clamp passes NaN through, so it is handled first.
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

// Returns nothing when v falls in a white gap or in a strip too thin to count as a band.
std::optional<SheetDetector::Band> BandOf(const std::vector<SheetDetector::Band>& bands, float v) {
    for (const auto& b : bands)
        if (static_cast<float>(b.first) <= v && v < static_cast<float>(b.second)) return b;
    return std::nullopt;
}

}  // namespace

BoolMap SheetDetector::WhiteMask(const Rgb& image) {
    // Negative dimensions count as zero, giving an empty mask.
    std::size_t n = static_cast<std::size_t>(std::max(0, image.Width)) * std::max(0, image.Height);
    if (image.R.size() < n || image.G.size() < n || image.B.size() < n)
        throw ArgumentError("image planes too small");
    BoolMap mask(n);
    for (std::size_t i = 0; i < n; ++i)
        mask[i] = image.R[i] >= kWhite && image.G[i] >= kWhite && image.B[i] >= kWhite;
    return mask;
}

// Splits one axis into its non-white stretches. counts holds white pixels per line and span is the
// line's length; a line is white at 97 % or more, which tolerates specks.
std::vector<SheetDetector::Band> SheetDetector::Intervals(std::span<const int> counts, int span, int n) {
    if (n < 0 || counts.size() < static_cast<std::size_t>(n)) throw ArgumentError("counts too short");
    std::vector<std::uint8_t> white(n);
    for (int i = 0; i < n; ++i) white[i] = counts[i] >= span * 0.97;

    // For n = 1000 an inner white run needs at least 6 lines to be a gap. Runs touching either end
    // are kept at any length, as they are margin.
    int shortest = std::max(2, static_cast<int>(n * 0.006));
    for (int i = 0; i < n;) {
        if (!white[i]) {
            ++i;
            continue;
        }
        int start = i;
        while (i < n && white[i]) ++i;
        // Thin bright lines inside a photo are not gaps.
        if (start > 0 && i < n && i - start < shortest) std::fill(white.begin() + start, white.begin() + i, 0);
    }

    std::vector<Band> bands;
    for (int i = 0; i < n;) {
        if (white[i]) {
            ++i;
            continue;
        }
        int start = i;
        while (i < n && !white[i]) ++i;
        // Stretches under 8 % of the axis are dropped: for n = 1000, anything shorter than 80
        // lines.
        if (i - start >= n * 0.08) bands.emplace_back(start, i);
    }
    // Guarantees at least one band, so an all-white axis is treated as a single cell.
    if (bands.empty()) bands.emplace_back(0, n);
    return bands;
}

// Scans outwards from the face for white paper below, left and right; the top edge is left alone.
// Three consecutive white lines are required, so one or two bright lines do not cut the photo.
RectI SheetDetector::TrimPaper(std::span<const std::uint8_t> white, int w, int h, RectI region,
                               const Face& face, std::string& how) {
    if (w <= 0 || h <= 0 || white.size() < static_cast<std::size_t>(w) * h)
        throw ArgumentError("mask too small");
    // Clamps keep the scanned area at least one pixel wide and high and inside the mask.
    int x0 = std::clamp(region.Left, 0, w - 1);
    int x1 = std::clamp(region.Right, x0 + 1, w);
    int y0 = std::clamp(region.Top, 0, h - 1);
    int y1 = std::clamp(region.Bottom, y0 + 1, h);
    auto at = [&](int x, int y) { return white[static_cast<std::size_t>(y) * w + x] != 0; };

    int bottom = y1;
    // Starts a little below the face box, so the face itself cannot end the search.
    for (int y = std::max(y0, Cut(face.Y + 1.1f * face.H)), run = 0; y < y1; ++y) {
        int count = 0;
        for (int x = x0; x < x1; ++x) count += at(x, y);
        run = count >= 0.97 * (x1 - x0) ? run + 1 : 0;
        if (run == 3) {
            // With rows 500 to 502 white, the run reaches 3 at 502 and bottom becomes 500, the
            // first white row, which is excluded.
            bottom = y - 2;
            break;
        }
    }

    // Columns are judged only down to bottom, so it must be settled first; otherwise the lines
    // under the photo would be counted too.
    auto whiteColumn = [&](int x) {
        int count = 0;
        for (int y = y0; y < bottom; ++y) count += at(x, y);
        return count >= 0.97 * (bottom - y0);
    };
    int left = x0;
    for (int x = std::min(x1 - 1, Cut(face.X)), run = 0; x >= x0; --x) {
        run = whiteColumn(x) ? run + 1 : 0;
        if (run == 3) {
            // Scanning leftwards, x to x + 2 are white, so x + 3 is the first column kept.
            left = x + 3;
            break;
        }
    }
    int right = x1;
    for (int x = std::max(x0, Cut(face.X + face.W)), run = 0; x < x1; ++x) {
        run = whiteColumn(x) ? run + 1 : 0;
        if (run == 3) {
            // Scanning rightwards, x - 2 is the first white column and serves as the exclusive
            // edge.
            right = x - 2;
            break;
        }
    }

    if (bottom == y1 && left == x0 && right == x1) return region;
    how += "+trim";
    return {std::max(region.Left, left), region.Top, std::min(region.Right, right),
            std::min(region.Bottom, bottom)};
}

SheetResult SheetDetector::Analyse(const Rgb& image, std::span<const Face> faces) {
    const int w = image.Width;
    const int h = image.Height;
    const RectI whole{0, 0, w, h};
    // Returning here also protects the code below, which reads faces[0].
    if (faces.empty()) return {false, 0, 1, whole, "no-face"};

    std::size_t largestIndex = 0;
    for (std::size_t i = 1; i < faces.size(); ++i)
        if (faces[i].Area() > faces[largestIndex].Area()) largestIndex = i;
    const Face& largest = faces[largestIndex];

    // Faces with at least 40 % of the largest area, normally including the largest itself; smaller
    // ones affect neither the cell count nor the narrowing.
    std::vector<std::size_t> similar;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (faces[i].Area() >= 0.4f * largest.Area()) similar.push_back(i);

    BoolMap white = WhiteMask(image);
    std::vector<int> rowCounts(h, 0), colCounts(w, 0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = white.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            // Mask values are 0 or 1, so adding them counts white pixels for both axes in one
            // sweep.
            rowCounts[y] += row[x];
            colCounts[x] += row[x];
        }
    }
    std::vector<Band> rowBands = Intervals(rowCounts, w, h);
    std::vector<Band> colBands = Intervals(colCounts, h, w);
    std::optional<Band> rowBand = BandOf(rowBands, largest.Cy());
    std::optional<Band> colBand = BandOf(colBands, largest.Cx());

    // Counts cells holding at least one similar face centre; several faces in one cell add just 1.
    int cells = 0;
    for (const Band& rb : rowBands) {
        for (const Band& cb : colBands) {
            bool holds = std::any_of(similar.begin(), similar.end(), [&](std::size_t i) {
                float cx = faces[i].Cx(), cy = faces[i].Cy();
                return static_cast<float>(rb.first) <= cy && cy < static_cast<float>(rb.second) &&
                       static_cast<float>(cb.first) <= cx && cx < static_cast<float>(cb.second);
            });
            cells += holds;
        }
    }

    RectI region = whole;
    std::string how = "full";
    // Leaves the whole image when the face centre is in no band, or when one band on each axis
    // already covers 97 %.
    if (rowBand && colBand &&
        (rowBands.size() > 1 || colBands.size() > 1 ||
         rowBand->second - rowBand->first < 0.97 * h || colBand->second - colBand->first < 0.97 * w)) {
        // Pads the cell by 1.5 % of the image, 15 pixels on a 1000-pixel side; Intersect clips any
        // overhang.
        int mx = static_cast<int>(w * 0.015);
        int my = static_cast<int>(h * 0.015);
        region = whole.Intersect({colBand->first - mx, rowBand->first - my, colBand->second + mx,
                                  rowBand->second + my});
        how = rowBands.size() * colBands.size() <= 1 ? "margin" : "grid";
    }

    if (similar.size() >= 2) {
        float left = 0, top = 0, right = static_cast<float>(w), bottom = static_cast<float>(h);
        for (std::size_t i : similar) {
            if (i == largestIndex) continue;
            const Face& f = faces[i];
            float dx = std::abs(f.Cx() - largest.Cx());
            float dy = std::abs(f.Cy() - largest.Cy());
            // The axis with the larger offset is taken as the one separating the two faces. With
            // centres at x = 300 (largest) and x = 700 on the same row, right becomes 500.
            if (dx > dy) {
                float mid = (f.Cx() + largest.Cx()) * 0.5f;
                if (f.Cx() < largest.Cx()) left = std::max(left, mid);
                else right = std::min(right, mid);
            } else {
                float mid = (f.Cy() + largest.Cy()) * 0.5f;
                if (f.Cy() < largest.Cy()) top = std::max(top, mid);
                else bottom = std::min(bottom, mid);
            }
        }
        RectI narrowed = region.Intersect({Cut(left), Cut(top), Cut(right), Cut(bottom)});
        if (narrowed != region) {
            // Recorded only if the cut changed something, as the neighbours may already lie
            // outside the cell.
            how = how == "full" ? "faces" : how + "+faces";
            region = narrowed;
        }
    }

    // Copies on a print sheet are parted by white paper and so fall into
    // separate cells; several people in front of one backdrop share a cell.
    bool isSheet = cells > 1;
    // Trimming is limited to sheets, so a white backdrop in an ordinary photo is not cut away.
    if (isSheet) region = TrimPaper(white, w, h, region, largest, how);
    // cells can be 0 when the face centres fall in gaps, so at least 1 is reported.
    return {isSheet, static_cast<int>(similar.size()), std::max(cells, 1), region, how};
}

}  // namespace selvano
