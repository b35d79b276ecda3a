#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "network/lan_clock.h"
#include "network/lan_transport.h"

namespace selvano {

// Simulated time: nothing moves until the test advances the clock, and then
// every due timer and delivery runs on the advancing thread in due order
// (ties in the order they were scheduled), so a run is repeatable.
class SimClock final : public ILanClock, public std::enable_shared_from_this<SimClock> {
public:
    explicit SimClock(std::int64_t startMs = 1'780'000'000'000) : now_(startMs) {}

    std::int64_t NowMs() override;
    std::unique_ptr<ILanTimer> CreateTimer(std::function<void()> callback) override;

    // Runs fn at now + delayMs.
    void Schedule(std::int64_t delayMs, std::function<void()> fn);
    // Runs everything due up to now + ms, then sets the time to it.
    void Advance(std::int64_t ms);
    // Advances until done() holds or limitMs passed; true when it held.
    bool AdvanceUntil(const std::function<bool()>& done, std::int64_t limitMs);

    struct Slot;

private:
    bool RunNext(std::int64_t until);
    void Arm(const std::shared_ptr<Slot>& slot, std::int64_t dueMs, std::int64_t periodMs);

    friend class SimTimer;

    std::mutex mutex_;
    std::int64_t now_;
    std::uint64_t order_ = 0;
    struct Entry {
        std::shared_ptr<Slot> Target;
        std::uint64_t Generation;
        std::function<void()> Once;
    };
    std::map<std::pair<std::int64_t, std::uint64_t>, Entry> queue_;
};

// One computer's own clock over a shared time base: the base's timers, its
// time off by an offset the test sets or steps like an operator would.
class OffsetLanClock final : public ILanClock {
public:
    explicit OffsetLanClock(std::shared_ptr<ILanClock> base, std::int64_t offsetMs = 0)
        : base_(std::move(base)), offset_(offsetMs) {}

    std::int64_t NowMs() override { return base_->NowMs() + offset_.load(); }
    std::unique_ptr<ILanTimer> CreateTimer(std::function<void()> callback) override {
        return base_->CreateTimer(std::move(callback));
    }

    void SetOffset(std::int64_t ms) { offset_ = ms; }
    void Step(std::int64_t ms) { offset_ += ms; }
    std::int64_t Offset() const { return offset_.load(); }

private:
    std::shared_ptr<ILanClock> base_;
    std::atomic<std::int64_t> offset_;
};

struct SimNetworkOptions {
    double Loss = 0;       // chance that one copy to one receiver is lost
    double Duplicate = 0;  // chance that a receiver gets a second copy
    std::int64_t MinDelayMs = 1;
    std::int64_t MaxDelayMs = 5;  // a spread above the minimum reorders packets
    // Chance that a copy is held up longer, up to LongDelayMaxMs.
    double LongDelay = 0;
    std::int64_t LongDelayMaxMs = 0;
};

// A multicast segment in memory: every packet goes to every joined transport,
// its sender included (loop-back, never lost). Partitions cut the segment
// into groups that do not hear each other.
class SimNetwork {
public:
    SimNetwork(std::shared_ptr<SimClock> clock, SimNetworkOptions options, std::uint64_t seed);

    // A transport for the node at this address ("10.0.0.1"); the n-th joined
    // is port n - 1.
    std::shared_ptr<ILanTransport> Join(const std::string& address);
    // A fresh transport on a port whose node went down (a restart).
    std::shared_ptr<ILanTransport> Reconnect(int port);

    // Each group hears only itself; transports in no group hear nobody.
    void Partition(const std::vector<std::set<int>>& groups);
    void Heal();
    void SetOptions(SimNetworkOptions options) { options_ = options; }

    std::int64_t Delivered() const { return delivered_; }
    std::int64_t Dropped() const { return dropped_; }

    struct Port;

private:
    void Send(int from, std::vector<std::uint8_t> packet);
    bool Connected(int a, int b) const;

    friend class SimTransport;

    std::shared_ptr<SimClock> clock_;
    SimNetworkOptions options_;
    std::mt19937_64 random_;
    std::vector<std::shared_ptr<Port>> ports_;
    std::vector<int> group_;  // per port; -1 alone, all 0 when healed
    std::int64_t delivered_ = 0;
    std::int64_t dropped_ = 0;
};

}  // namespace selvano
