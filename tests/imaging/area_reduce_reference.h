/*
 * Shrinks a float map by listing, for each axis, the source cells under every output cell with
 * their overlap lengths, then averaging over both lists with the products of the lengths as
 * weights. Sums stay in double and are rounded to float once, at the end.
 */
#pragma once

// The straightforward area-weighted reduction, one output pixel at a time:
// the form the lane-parallel reduction must match bit for bit.

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/imaging/maps.h"

namespace selvano::test {

inline FloatMap ReferenceAreaReduce(std::span<const float> src, int srcW, int srcH, int dstW, int dstH) {
    struct Taps {
        std::vector<int> Start, Index;
        std::vector<double> Weight;
    };
    auto make = [](int n, int d) {
        Taps t;
        const double s = static_cast<double>(n) / d;
        for (int x = 0; x < d; ++x) {
            t.Start.push_back(static_cast<int>(t.Index.size()));
            // Output cell x covers the source interval [a, b). For n = 100, d = 30, x = 1 that is
            // 3.33 to 6.67: cells 3 to 6 with weights 0.67, 1, 1, 0.67.
            const double a = x * s, b = (x + 1) * s;
            // The cap keeps a b rounded just above n from adding a cell past the end.
            const int j1 = std::min(n, static_cast<int>(std::ceil(b)));
            for (int j = static_cast<int>(std::floor(a)); j < j1; ++j) {
                t.Index.push_back(j);
                t.Weight.push_back(std::min(j + 1.0, b) - std::max(static_cast<double>(j), a));
            }
        }
        // Closing entry, so that Start[x + 1] also exists for the last x.
        t.Start.push_back(static_cast<int>(t.Index.size()));
        return t;
    };
    const Taps cols = make(srcW, dstW), rows = make(srcH, dstH);
    FloatMap out(static_cast<std::size_t>(dstW) * dstH);
    for (int y = 0; y < dstH; ++y) {
        for (int x = 0; x < dstW; ++x) {
            double sum = 0, sumW = 0;
            for (int a = rows.Start[y]; a < rows.Start[y + 1]; ++a) {
                for (int b = cols.Start[x]; b < cols.Start[x + 1]; ++b) {
                    const double wgt = rows.Weight[a] * cols.Weight[b];
                    sum += wgt * src[static_cast<std::size_t>(rows.Index[a]) * srcW + cols.Index[b]];
                    sumW += wgt;
                }
            }
            out[static_cast<std::size_t>(y) * dstW + x] = static_cast<float>(sum / sumW);
        }
    }
    return out;
}

}  // namespace selvano::test
