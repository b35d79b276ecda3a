/*
 * Computes a sliding-window mean in two passes, with the row means rounded to float in a scratch
 * map before the columns are averaged. Windows are clipped at the borders and divided by the
 * number of pixels they really hold.
 */
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "core/imaging/maps.h"

namespace selvano::test {

// The box mean in its plain serial form: running double sums along each row,
// then down each column, every sum started at the map's first pixel.
inline FloatMap RunningBox(std::span<const float> map, int w, int h, int r) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    FloatMap out(n);
    if (r == 0) {
        std::copy_n(map.begin(), n, out.begin());
        return out;
    }
    std::vector<float> across(n);
    for (int y = 0; y < h; ++y) {
        const std::size_t s = static_cast<std::size_t>(y) * w;
        double sum = 0;
        for (int j = 0; j <= std::min(r, w - 1); ++j) sum += map[s + j];
        for (int j = 0; j < w; ++j) {
            // With w = 10 and r = 2, column 0 counts columns 0 to 2, so 3, and column 5 counts 5.
            const double count = std::min(j + r, w - 1) - std::max(j - r, 0) + 1;
            across[s + j] = static_cast<float>(sum / count);
            // Moves the window on for j + 1: with r = 2, j = 3 adds column 6 and drops column 1.
            if (j + r + 1 < w) sum += map[s + j + r + 1];
            if (j - r >= 0) sum -= map[s + j - r];
        }
    }
    for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int i = 0; i <= std::min(r, h - 1); ++i) sum += across[static_cast<std::size_t>(i) * w + x];
        for (int i = 0; i < h; ++i) {
            // Multiplies by the inverse where the row pass divides; the two can round differently,
            // so swapping them may change the last bit.
            const double inv = 1.0 / (std::min(i + r, h - 1) - std::max(i - r, 0) + 1);
            out[static_cast<std::size_t>(i) * w + x] = static_cast<float>(sum * inv);
            if (i + r + 1 < h) sum += across[static_cast<std::size_t>(i + r + 1) * w + x];
            if (i - r >= 0) sum -= across[static_cast<std::size_t>(i - r) * w + x];
        }
    }
    return out;
}

}  // namespace selvano::test
