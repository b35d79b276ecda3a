#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace selvano {

// The weights of area reduction along one axis: output x covers the source
// samples Index[Start[x]] .. Index[Start[x + 1] - 1], each by the part of it
// that falls inside [x * src / dst, (x + 1) * src / dst).
struct AreaWeights {
    AreaWeights(int src, int dst);

    std::vector<int> Start;
    std::vector<int> Index;
    std::vector<double> Weight;
};

// Two output values side by side, one per vector lane, whose lanes compute
// exactly as scalars do.
using AreaDouble2 = double __attribute__((vector_size(16)));
using AreaMask2 = std::int64_t __attribute__((vector_size(16)));

// The column taps of output pairs (2p, 2p + 1), p < pairs, padded to a common
// count: tap t of pair p is at p * Taps + t, its two lanes' source columns at
// 2k and 2k + 1 of Column (offset added). A padding tap repeats its column's
// first source column with weight 0 and Live 0, so that a masked product
// adds an exact zero even for a NaN or infinite sample.
struct AreaPairTaps {
    AreaPairTaps(const AreaWeights& cols, int pairs, std::size_t offset);

    int Taps = 0;
    std::vector<std::size_t> Column;
    std::vector<AreaDouble2> Weight;
    std::vector<AreaMask2> Live;
};

}  // namespace selvano
