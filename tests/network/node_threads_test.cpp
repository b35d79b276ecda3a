/*
 * Runs job number nodes and the system clock on real threads, so the interleaving differs from run
 * to run and the checks hold for any order of events. Latch counts callbacks and lets a test wait
 * for them. The transport counts sends and delivers nothing, so no packet ever answers a node. The
 * two node tests set cancellation, then disposal, against allocations in progress and require each
 * future to become ready.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "network/job_number_node.h"
#include "network/lan_clock.h"
#include "core/base/errors.h"
#include "tests/network/node_harness.h"

namespace selvano {
namespace {

using namespace std::chrono_literals;

// Sends into the void; safe from any thread.
class NullTransport final : public ILanTransport {
public:
    // The callback is dropped, so a node on this transport hears nothing, not even its own
    // packets.
    void Start(PacketCallback) override {}
    void Send(std::span<const std::uint8_t>) override { ++Sent; }
    void Dispose() override {}
    std::atomic<int> Sent{0};
};

// The count only grows, so a hit that comes before WaitFor is called is not lost.
struct Latch {
    std::mutex Mutex;
    std::condition_variable Changed;
    int Count = 0;

    void Hit() {
        {
            std::lock_guard lock(Mutex);
            ++Count;
        }
        // Notified after the lock is released, so a woken waiter does not block at once on a mutex
        // still held here.
        Changed.notify_all();
    }
    bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, limit, [&] { return Count >= n; });
    }
    int Value() {
        std::lock_guard lock(Mutex);
        return Count;
    }
};

TEST(SystemLanClockTest, TimersRearmRepeatAndStop) {
    Latch once, periodic, quick;
    SystemLanClock clock;  // joins its workers before the latches go
    auto a = clock.CreateTimer([&] { once.Hit(); });
    // Ten seconds is longer than the 5 s WaitFor allows, so only the second Change can satisfy the
    // wait below.
    a->Change(10'000, 0);
    a->Change(1, 0);  // re-arming replaces the first due time
    auto b = clock.CreateTimer([&] { periodic.Hit(); });
    b->Change(0, 2);
    ASSERT_TRUE(once.WaitFor(1));
    ASSERT_TRUE(periodic.WaitFor(3));
    b->Dispose();
    // Read after Dispose, so any later growth comes from callbacks a worker had already taken.
    const int stopped = periodic.Value();

    // A callback that blocks holds up only its own worker.
    std::promise<void> release;
    // A shared future can be copied, which a callback stored in std::function must allow.
    auto gate = release.get_future().share();
    auto slow = clock.CreateTimer([gate] { gate.wait(); });
    slow->Change(0, 0);
    auto fast = clock.CreateTimer([&] { quick.Hit(); });
    fast->Change(50, 0);  // long enough for a timer still running to show
    EXPECT_TRUE(quick.WaitFor(1));
    // Released only after quick was waited for, so a hit there shows that fast ran while slow was
    // still blocked.
    release.set_value();

    EXPECT_EQ(once.Value(), 1);
    // At most one per worker that had already taken it when it was disposed.
    EXPECT_LE(periodic.Value(), stopped + 4);
}

JobNumberNodeOptions FastOptions(std::shared_ptr<ILanClock> clock, std::uint64_t seed) {
    JobNumberNodeOptions o;
    o.Studio = "ABC";
    o.LanKey = TestLanKey();
    o.PcId = Guid::New();
    o.Clock = std::move(clock);
    o.Random.seed(seed);
    o.QueryWait = 2ms;
    o.ClaimWait = 2ms;
    o.BackoffMin = 1ms;
    o.BackoffMax = 2ms;
    return o;
}

// Cancellations fire on their own thread while the node's timers complete
// the same allocations: every waiter must hear exactly one outcome.
TEST(JobNumberNodeThreadsTest, CancellationsRacingCompletionsEndEveryAllocation) {
    auto clock = std::make_shared<SystemLanClock>();
    auto options = FastOptions(clock, 3);
    options.QueryWait = 5ms;
    options.ClaimWait = 5ms;
    JobNumberNode node(std::move(options), std::make_shared<NullTransport>(),
                       std::make_shared<InMemoryJobNumberStore>());
    node.Start();

    constexpr int kCount = 200;
    // Sized before the thread starts, so both threads walk the same elements without the vector
    // ever reallocating.
    std::vector<std::stop_source> sources(kCount);
    std::vector<std::future<AllocatedNumber>> results;
    std::thread canceller([&] {
        std::mt19937 random(9);
        for (auto& s : sources) {
            // Each pause is 0 to 59 µs, so 200 of them ask for under 12 ms in all, the same order
            // as the 5 ms waits set above.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 60));
            s.request_stop();
        }
    });
    // A source may already be stopped when its token is taken, so the node also meets allocations
    // cancelled before they begin.
    for (auto& s : sources) results.push_back(node.AllocateAsync("2507", s.get_token()));
    canceller.join();

    std::set<std::int32_t> won;
    int cancelled = 0;
    for (auto& f : results) {
        // Checked before get, which would block for ever on a future that never completes.
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "an allocation never ended";
        try {
            const auto n = f.get();
            // insert reports false for a number already won, which would mean two callers were
            // given the same one.
            EXPECT_TRUE(won.insert(n.Seq).second) << n.Seq;
        } catch (const OperationCanceledError&) {
            ++cancelled;
        }
    }
    EXPECT_EQ(static_cast<int>(won.size()) + cancelled, kCount);
    // Every number a cancelled claim held was freed again.
    for (const auto& row : node.Rows()) {
        if (!won.contains(row.Seq)) {
            EXPECT_EQ(row.State, network::JobState::Bosaldi) << row.Seq;
        }
    }
    node.Dispose();
}

TEST(JobNumberNodeThreadsTest, DisposeWhileCallersAllocateEndsEveryWaiter) {
    auto clock = std::make_shared<SystemLanClock>();
    auto node = std::make_unique<JobNumberNode>(FastOptions(clock, 4), std::make_shared<NullTransport>(),
                                                std::make_shared<InMemoryJobNumberStore>());
    node->Start();
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    std::mutex m;
    std::vector<std::future<AllocatedNumber>> results;
    std::atomic<int> refused{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int k = 0; k < 50; ++k) {
                try {
                    auto f = node->AllocateAsync("2507");
                    std::lock_guard lock(m);
                    results.push_back(std::move(f));
                } catch (const ObjectDisposedError&) {
                    ++refused;
                }
            }
        });
    }
    // Holds the callers back until all four exist, so that they allocate at the same time.
    go = true;
    std::this_thread::sleep_for(3ms);
    node->Dispose();
    for (auto& c : callers) c.join();
    // Each of the 4 x 50 calls must either return a future or throw ObjectDisposedError, so the
    // two counts add up to 200.
    EXPECT_EQ(static_cast<int>(results.size()) + refused, 200);
    for (auto& f : results) {
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        try {
            // Either a number or ObjectDisposedError is a proper end; another exception fails the
            // test.
            f.get();
        } catch (const ObjectDisposedError&) {
        }
    }
    node.reset();  // timers still queued on the clock must find nothing
    // The test's own pointer keeps the clock running after the node is gone, and 10 ms outlast the
    // 2 ms waits, so left-over timers come due here.
    std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace selvano
