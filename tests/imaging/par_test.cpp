/*
 * Checks the parallel row loops: how they split a count into ranges, when they stay serial, and
 * how they behave with exceptions, nesting and several callers. Bodies record the ranges they get,
 * and the tests compare these with lists worked out from the budget and the count. Par::Threads is
 * the process-wide budget; each test sets it before looping, and the fixture resets it to 1
 * afterwards. Because bodies may run at the same time, what they share is guarded by a mutex,
 * atomic, or split so that no two chunks write the same element.
 */
#include "core/imaging/par.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "imaging_test_support.h"

namespace selvano {
namespace {

using Range = std::pair<int, int>;

// Restores the process-wide budget whatever the test did with it.
class ParTest : public ::testing::Test {
protected:
    // Runs after a fatal assertion too, so a failed test cannot pass its budget on to the next
    // one.
    void TearDown() override { Par::Threads = 1; }

    // Every range the body saw, sorted by its first row.
    static std::vector<Range> Ranges(int count) {
        // Chunks may finish together, and emplace_back on a shared vector is not thread-safe.
        std::mutex m;
        std::vector<Range> seen;
        Par::Rows(count, [&](int first, int last) {
            std::lock_guard lock(m);
            seen.emplace_back(first, last);
        });
        // Arrival order depends on scheduling; sorted, the list can be compared and any gap,
        // overlap or repeat shows.
        std::ranges::sort(seen);
        return seen;
    }
};

// Loops that must not be split: a budget of 1 or less, or fewer than 64 rows whatever the budget.
struct SerialCase {
    std::string Name;
    int Budget;
    int Count;
};

class ParSerialTest : public ParTest, public ::testing::WithParamInterface<SerialCase> {};

// An empty loop still calls the body once, with the range 0 to 0, so bodies must cope with having
// no rows.
TEST_P(ParSerialTest, BodyRunsOnceOnTheCallingThread) {
    Par::Threads = GetParam().Budget;
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    // An impossible range, so that a body that never ran cannot be mistaken for the valid result
    // 0, 0.
    Range range{-1, -1};
    std::thread::id where;
    Par::Rows(GetParam().Count, [&](int first, int last) {
        ++calls;
        range = {first, last};
        where = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(range, Range(0, GetParam().Count));
    EXPECT_EQ(where, caller);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParSerialTest,
                         ::testing::Values(SerialCase{"BudgetOne", 1, 1000},
                                           SerialCase{"BudgetZero", 0, 1000},
                                           SerialCase{"Below64Rows", 8, 63},
                                           SerialCase{"EmptyLoopBudgetOne", 1, 0},
                                           SerialCase{"EmptyLoopBudgetEight", 8, 0},
                                           SerialCase{"SingleRow", 8, 1}),
                         test::CaseName{});

struct ChunkCase {
    std::string Name;
    int Budget;
    int Count;
    // The count divided by four times the budget, rounded up: 100 rows on 2 workers make 100 / 8 =
    // 12.5, so 13.
    int RowsPerChunk;
};

class ParChunkTest : public ParTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ParChunkTest, ChunksCoverEveryRowExactlyOnce) {
    const auto& c = GetParam();
    Par::Threads = c.Budget;
    std::vector<Range> expected;
    // Steps by whole chunks and cuts the last one at the count: 65 rows by 3 end with the range 63
    // to 65.
    for (int first = 0; first < c.Count; first += c.RowsPerChunk)
        expected.emplace_back(first, std::min(c.Count, first + c.RowsPerChunk));
    // Equal lists also mean no empty range reached the body.
    EXPECT_EQ(Ranges(c.Count), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParChunkTest,
    ::testing::Values(
        // 32 chunks of 3 rows: the last ten would be empty and are skipped.
        ChunkCase{"Budget8Count65", 8, 65, 3}, ChunkCase{"Budget8Count64", 8, 64, 2},
        ChunkCase{"Budget2Count100", 2, 100, 13}, ChunkCase{"Budget3Count1000", 3, 1000, 84},
        // More chunks than rows: one row each.
        ChunkCase{"Budget100Count64", 100, 64, 1}),
    test::CaseName{});

struct TaperCase {
    std::string Name;
    int Budget;
    int Count;
    // The smallest chunk, except for the last one, which may be shorter. Zero acts as 1.
    int MinRows;
};

class ParTaperTest : public ParTest, public ::testing::WithParamInterface<TaperCase> {};

// Chunks are claimed in row order whichever worker claims them, so the list
// of ranges is known: the rows left over twice the budget, at least MinRows,
// and a last chunk that takes the rest.
TEST_P(ParTaperTest, ChunksShrinkAndCoverEveryRowOnce) {
    const auto& c = GetParam();
    Par::Threads = c.Budget;
    std::vector<Range> expected;
    // A serial loop is one range.
    if (c.Budget <= 1 || c.Count < 64) expected.emplace_back(0, c.Count);
    for (int at = 0; (c.Budget > 1 && c.Count >= 64) && at < c.Count;) {
        // With 640 rows, budget 2 and a minimum of 16 the sizes start 640 / 4 = 160, 480 / 4 =
        // 120, 360 / 4 = 90. The inner max matters for a minimum of 0: once fewer than 2 * budget
        // rows are left the division gives 0, and the loop would stop advancing.
        int size = std::max(std::max(1, c.MinRows), (c.Count - at) / (2 * c.Budget));
        int end = c.Count - at <= size ? c.Count : at + size;
        expected.emplace_back(at, end);
        at = end;
    }
    std::mutex m;
    std::vector<Range> seen;
    Par::RowsTapered(c.Count, c.MinRows, [&](int first, int last) {
        std::lock_guard lock(m);
        seen.emplace_back(first, last);
    });
    // Chunks are claimed in order but may reach the lock in another.
    std::ranges::sort(seen);
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParTaperTest,
                         ::testing::Values(TaperCase{"Budget2Count640Min16", 2, 640, 16},
                                           TaperCase{"Budget4Count1000Min7", 4, 1000, 7},
                                           TaperCase{"Budget8Count64Min0", 8, 64, 0},
                                           TaperCase{"Budget3Count100Min100", 3, 100, 100},
                                           // Serial: one range on the calling thread.
                                           TaperCase{"Budget1Count640", 1, 640, 16},
                                           TaperCase{"Below64Rows", 8, 63, 4}),
                         test::CaseName{});

TEST_F(ParTest, NeverRunsMoreChunksAtOnceThanTheBudget) {
    // Each chunk spins for about a millisecond so that chunks overlap whenever
    // the loop lets them.
    for (int budget : {2, 3}) {
        Par::Threads = budget;
        std::atomic<int> active{0}, peak{0};
        std::atomic<long> rows{0};
        Par::Rows(4000, [&](int first, int last) {
            // Uses the value returned by the increment, since a separate read could miss a short
            // overlap.
            const int now = ++active;
            int seen = peak.load();
            // Raises peak to now unless another chunk has already stored more. A failed exchange
            // reloads seen, so the condition is tested against the fresh value.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Volatile keeps the compiler from removing the spin, whose result is unused.
            volatile double sink = 0;
            for (int i = 0; i < 1000000; ++i) sink = sink + i;
            rows += last - first;
            --active;
        });
        EXPECT_EQ(rows.load(), 4000);
        // Only an upper limit is checked, as the scheduler may let fewer chunks overlap.
        EXPECT_LE(peak.load(), budget);
    }
}

TEST_F(ParTest, BudgetAboveOneRunsChunksConcurrently) {
    // Also skips when the core count is unknown, because the call then returns 0.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "single-core machine";
    Par::Threads = 2;
    // Each chunk waits until a second chunk has started; a loop that only ever
    // runs one chunk at a time would time out here.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> timedOut{0};
    // 64 rows is the smallest count that is split.
    Par::Rows(64, [&](int, int) {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        // Waiting releases the mutex, which lets the second chunk in to raise started. The count
        // never falls, so later chunks pass at once. The time limit turns a serial loop into a
        // failure instead of a hang.
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return started >= 2; })) ++timedOut;
    });
    EXPECT_EQ(timedOut.load(), 0);
}

TEST_F(ParTest, ExceptionInABodyPropagates) {
    using Body = std::function<void(int, int)>;
    // Wraps both loops in one signature so that each goes through the same checks, serial and
    // parallel.
    const std::vector<std::function<void(const Body&)>> loops{
        [](const Body& body) { Par::Rows(1000, body); },
        [](const Body& body) { Par::RowsTapered(1000, 16, body); }};
    for (const auto& loop : loops) {
        for (int budget : {1, 8}) {
            Par::Threads = budget;
            std::atomic<int> active{0};
            try {
                loop([&](int first, int last) {
                    ++active;
                    volatile double sink = 0;
                    for (int i = 0; i < 5000; ++i) sink = sink + i;
                    // Lowered before the throw, so anything left in active belongs to another
                    // chunk that is still running.
                    --active;
                    // Exactly one range holds row 500, however the loop splits the rows, so there
                    // is one exception to expect.
                    if (first <= 500 && 500 < last) throw std::runtime_error("row 500");
                });
                ADD_FAILURE() << "Rows returned normally with budget " << budget;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "row 500");
                // No chunk may still be running once Rows has thrown.
                EXPECT_EQ(active.load(), 0) << "budget " << budget;
            }
            // The loop stays usable afterwards.
            std::atomic<int> rows{0};
            loop([&](int first, int last) { rows += last - first; });
            EXPECT_EQ(rows.load(), 1000);
        }
    }
}

TEST_F(ParTest, NestedLoopsComplete) {
    Par::Threads = 4;
    // Sized at construction, because atomics cannot be moved if the vector grows.
    std::vector<std::atomic<int>> hits(100 * 100);
    Par::Rows(100, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            // Starts a loop from inside a running body. If outer chunks held every worker while
            // waiting for inner ones, the test would never finish.
            Par::Rows(100, [&](int f, int l) {
                for (int x = f; x < l; ++x) ++hits[y * 100 + x];
            });
        }
    });
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "cell " << i;
}

TEST_F(ParTest, LoopsFromSeveralThreadsAtOnce) {
    Par::Threads = 4;
    constexpr int kCallers = 4;
    // Plain ints are enough: each caller has its own row, and within one loop each index belongs
    // to a single chunk.
    std::vector<std::vector<int>> hits(kCallers, std::vector<int>(5000, 0));
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        // t is copied because the loop changes it while the threads run; hits outlives them
        // through the joins below.
        callers.emplace_back([&hits, t] {
            for (int rep = 0; rep < 10; ++rep) {
                Par::Rows(5000, [&](int first, int last) {
                    for (int i = first; i < last; ++i) ++hits[t][i];
                });
            }
        });
    }
    for (auto& th : callers) th.join();
    // Ten repetitions add one each, so any other value means a row was skipped, run twice or mixed
    // up between callers.
    for (int t = 0; t < kCallers; ++t)
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(hits[t][i], 10) << "caller " << t << " row " << i;
}

}  // namespace
}  // namespace selvano
