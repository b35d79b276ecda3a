/*
 * Works out how much of each source cell an output cell covers, then regroups these weights into
 * equally long taps for two outputs at a time.
 */
#include "core/imaging/area_weights.h"

#include <algorithm>
#include <cmath>

namespace selvano {

AreaWeights::AreaWeights(int src, int dst) {
    Start.reserve(static_cast<std::size_t>(dst) + 1);
    const double s = static_cast<double>(src) / dst;
    for (int x = 0; x < dst; ++x) {
        Start.push_back(static_cast<int>(Index.size()));
        const double a = x * s;
        const double b = (x + 1) * s;
        const int j0 = static_cast<int>(std::floor(a));
        // Rounding can push b just past src; the cap keeps Index inside the source.
        const int j1 = std::min(src, static_cast<int>(std::ceil(b)));
        for (int j = j0; j < j1; ++j) {
            Index.push_back(j);
            // With src 5 and dst 2, output 0 gets 1, 1, 0.5 and output 1 gets 0.5, 1, 1. They add
            // up to src / dst, not 1.
            Weight.push_back(std::min(j + 1.0, b) - std::max(static_cast<double>(j), a));
        }
    }
    Start.push_back(static_cast<int>(Index.size()));
}

// Twice pairs must not exceed the outputs in cols.
AreaPairTaps::AreaPairTaps(const AreaWeights& cols, int pairs, std::size_t offset) {
    const int outputs = static_cast<int>(cols.Start.size()) - 1;
    for (int x = 0; x < outputs; ++x) Taps = std::max(Taps, cols.Start[x + 1] - cols.Start[x]);
    const std::size_t padded = static_cast<std::size_t>(pairs) * Taps;
    Column.resize(2 * padded);
    Weight.resize(padded);
    Live.resize(padded);
    for (int p = 0; p < pairs; ++p) {
        for (int t = 0; t < Taps; ++t) {
            const std::size_t k = static_cast<std::size_t>(p) * Taps + t;
            for (int l = 0; l < 2; ++l) {
                const int x = 2 * p + l;
                const int b = cols.Start[x] + t;
                const bool live = b < cols.Start[x + 1];
                // Padding repeats the output's first column with weight 0, so the index stays
                // valid.
                Column[2 * k + l] = offset + static_cast<std::size_t>(cols.Index[live ? b : cols.Start[x]]);
                Weight[k][l] = live ? cols.Weight[b] : 0.0;
                Live[k][l] = live ? -1 : 0;
            }
        }
    }
}

}  // namespace selvano
