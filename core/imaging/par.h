#pragma once

#include <atomic>
#include <functional>

namespace selvano {

// The one row-parallel loop of the processing core.
//
// Thread-safe. Several loops may run at once from different threads; each one
// runs at most Threads chunks at the same time and the calling thread takes
// part, so a loop nested inside another never waits on a starved pool.
struct Par {
    // Worker budget of Rows. 1 until the processing engine sets its worker
    // count; nothing else writes it.
    static inline std::atomic<int> Threads{1};

    // Calls body(first, last) over half-open row ranges covering 0..count-1
    // exactly once. With a budget of 1 or fewer than 64 rows the body runs
    // once, on the calling thread, with (0, count). The first exception thrown
    // by a body is rethrown after every started chunk has finished.
    static void Rows(int count, const std::function<void(int first, int last)>& body);

    // Rows with chunks that shrink as the loop goes on: a chunk is the rows
    // left over twice the budget, but at least minRows. The workers finish
    // close together, for bodies whose chunks each pay a setup cost and so
    // cannot be made small throughout. The same serial cases as Rows.
    static void RowsTapered(int count, int minRows, const std::function<void(int first, int last)>& body);
};

}  // namespace selvano
