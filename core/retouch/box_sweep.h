#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"

namespace selvano::retouch {

// Two doubles, whose lanes compute exactly as scalars do.
using Double2 = double __attribute__((vector_size(16)));

// The padded plane count of BoxSweep's input rows: planes in pairs.
template <int K>
constexpr int PaddedPlanes = (K + 1) / 2 * 2;

// Rows whose horizontal sums BoxSweep runs side by side: every row and
// plane is a lane of its own, two lanes to a vector, and eight lanes keep
// the adders busy while each lane's sum waits on its last addition.
template <int K>
constexpr int RowGroup = K >= 8 ? 1 : 8 / K;

// Horizontal means of G rows from y over columns 0..ww-1 into across (K
// floats per column, rows ww * K apart), each lane with the arithmetic of
// Img::Box's horizontal pass. buf holds G rows of need columns of input.
template <int K, int G, typename RowsFn>
void BoxRowsAcross(const RowsFn& rows, int y, int need, int ww, int w, int r, float* buf, float* across) {
    constexpr int KP = PaddedPlanes<K>;
    constexpr int L = G * K;
    constexpr int Pairs = (L + 1) / 2;
    const std::size_t inRow = static_cast<std::size_t>(KP) * need;
    for (int g = 0; g < G; ++g) rows(y + g, need, buf + g * inRow);
    auto value = [&](int lane, int j) {
        return buf[(lane / K) * inRow + static_cast<std::size_t>(j) * KP + lane % K];
    };
    auto load = [&](int p, int j) {
        return Double2{value(2 * p, j), 2 * p + 1 < L ? value(2 * p + 1, j) : 0.0};
    };
    const std::size_t stride = static_cast<std::size_t>(K) * ww;
    float* out = across + static_cast<std::size_t>(y) * stride;
    auto store = [&](int lane, int j, float v) { out[(lane / K) * stride + static_cast<std::size_t>(j) * K + lane % K] = v; };
    if (r == 0) {
        for (int j = 0; j < ww; ++j)
            for (int lane = 0; lane < L; ++lane) store(lane, j, value(lane, j));
        return;
    }
    const int edge = std::min(r, w - 1);
    Double2 sum[Pairs];
    for (int p = 0; p < Pairs; ++p) sum[p] = Double2{0, 0};
    for (int j = 0; j <= edge; ++j)
        for (int p = 0; p < Pairs; ++p) sum[p] += load(p, j);
    for (int j = 0; j < ww; ++j) {
        const double n = std::min(j + r, w - 1) - std::max(j - r, 0) + 1;
        const Double2 nn{n, n};
        for (int p = 0; p < Pairs; ++p) {
            const Double2 q = sum[p] / nn;
            store(2 * p, j, static_cast<float>(q[0]));
            if (2 * p + 1 < L) store(2 * p + 1, j, static_cast<float>(q[1]));
        }
        if (j + r + 1 < need)
            for (int p = 0; p < Pairs; ++p) sum[p] += load(p, j + r + 1);
        if (j - r >= 0)
            for (int p = 0; p < Pairs; ++p) sum[p] -= load(p, j - r);
    }
}

// Box means of radius r of K planes of w x h in one sweep each way, every
// plane with exactly the arithmetic of Img::Box (horizontal sums divided by
// the count, vertical sums times its inverse, both in double and started at
// the map's edge), two planes per vector in the horizontal sweep.
//
// rows(y, cols, buf) fills buf with columns 0..cols-1 of row y of every
// plane interleaved, plane k of column x at buf[x * PaddedPlanes<K> + k]; a
// padding plane may be left as is. emit(i, c0, c1, means) receives row i's means over columns c0..c1
// plane by plane, plane k of column c0 + j at means[k * (c1 - c0) + j]; rows
// of one column strip come in order, strips run in parallel. across is
// scratch of K * w * h floats, or of K * colsTo * min(h, rowsTo + r) when a
// part is asked for; a shorter one is rejected with ArgumentError.
//
// Only rows below rowsTo and columns below colsTo are emitted, and only the
// input those read (rows below rowsTo + r, columns below colsTo + r) is
// asked for: the running sums start at the top and left edges, so every
// emitted mean is the one of the whole map.
template <int K, typename RowsFn, typename Emit>
void BoxSweep(const RowsFn& rows, int w, int h, int r, std::span<float> scratch, const Emit& emit, int rowsTo,
              int colsTo) {
    rowsTo = std::min(rowsTo, h);
    colsTo = std::min(colsTo, w);
    if (rowsTo <= 0 || colsTo <= 0) return;
    if (r < 0) throw ArgumentError("negative radius");
    if (scratch.size() / K / static_cast<std::size_t>(colsTo) < static_cast<std::size_t>(std::min(h, rowsTo + r)))
        throw ArgumentError("box scratch too short");
    float* across = scratch.data();
    constexpr int KP = PaddedPlanes<K>;
    // Rows of horizontal means and columns of input that the emitted means
    // read; a sum is never moved past them, since its next mean is not
    // emitted.
    const int hh = std::min(h, rowsTo + r);
    const int ww = colsTo;
    const int need = std::min(w, ww + r);
    const std::size_t stride = static_cast<std::size_t>(K) * ww;
    Par::Rows(hh, [&](int first, int last) {
        std::vector<float> buf(static_cast<std::size_t>(KP) * need * RowGroup<K>, 0.0f);
        int y = first;
        for (; y + RowGroup<K> <= last; y += RowGroup<K>)
            BoxRowsAcross<K, RowGroup<K>>(rows, y, need, ww, w, r, buf.data(), across);
        for (; y < last; ++y) BoxRowsAcross<K, 1>(rows, y, need, ww, w, r, buf.data(), across);
    });
    Par::Rows(colsTo, [&](int c0, int c1) {
        const int m = c1 - c0;
        const std::size_t n = static_cast<std::size_t>(m) * K;
        std::vector<double> sums(n, 0.0);
        std::vector<float> means(n);
        auto row = [&](int i) {
            return across + static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(c0) * K;
        };
        if (r == 0) {
            for (int i = 0; i < rowsTo; ++i) {
                const float* src = row(i);
                for (int j = 0; j < m; ++j)
                    for (int k = 0; k < K; ++k) means[static_cast<std::size_t>(k) * m + j] = src[j * K + k];
                emit(i, c0, c1, static_cast<const float*>(means.data()));
            }
            return;
        }
        const int edge = std::min(r, h - 1);
        for (int i = 0; i <= edge; ++i) {
            const float* src = row(i);
            for (std::size_t j = 0; j < n; ++j) sums[j] += src[j];
        }
        // Each row's run of a strip lies in a different page, which the
        // hardware prefetcher does not follow: the row added a few steps on
        // is fetched ahead.
        constexpr int ahead = 4;
        for (int i = 0; i < rowsTo; ++i) {
            if (i + r + 1 + ahead < hh) {
                const float* next = row(i + r + 1 + ahead);
                for (std::size_t j = 0; j < n; j += 16) __builtin_prefetch(next + j);
            }
            const double inv = 1.0 / (std::min(i + r, h - 1) - std::max(i - r, 0) + 1);
            for (int j = 0; j < m; ++j)
                for (int k = 0; k < K; ++k)
                    means[static_cast<std::size_t>(k) * m + j] = static_cast<float>(sums[j * K + k] * inv);
            emit(i, c0, c1, static_cast<const float*>(means.data()));
            if (i + r + 1 < hh) {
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

}  // namespace selvano::retouch
