/*
 * Simulates a clock and a lossy multicast network without threads or real waiting. Timers and
 * packets in flight share one queue, ordered by due time and then by order of scheduling;
 * advancing the clock takes entries out one by one, moves the time to them and runs them on the
 * calling thread. A send draws loss, duplication and delay per receiver from a seeded generator
 * and schedules each copy on the clock. Transports and queued deliveries refer to the network
 * directly, so it must outlive their use.
 */
#include "tests/network/sim_lan.h"

#include <algorithm>
#include <utility>

#include "core/base/errors.h"

namespace selvano {

// State shared by a timer and its queue entries, which keep it alive. Each Arm or Dispose raises
// Generation, and an entry carrying an older value is skipped when its turn comes, so the queue
// never has to be searched.
struct SimClock::Slot {
    std::function<void()> Callback;
    std::int64_t PeriodMs = 0;
    std::uint64_t Generation = 0;
    bool Disposed = false;
};

class SimTimer final : public ILanTimer {
public:
    SimTimer(std::shared_ptr<SimClock> clock, std::shared_ptr<SimClock::Slot> slot)
        : clock_(std::move(clock)), slot_(std::move(slot)) {}
    ~SimTimer() override { Dispose(); }

    void Change(std::int64_t dueMs, std::int64_t periodMs) override { clock_->Arm(slot_, dueMs, periodMs); }
    // Does not wait for a callback in progress, so a callback may dispose its own timer.
    void Dispose() override {
        std::lock_guard lock(clock_->mutex_);
        slot_->Disposed = true;
        ++slot_->Generation;
    }

private:
    std::shared_ptr<SimClock> clock_;
    std::shared_ptr<SimClock::Slot> slot_;
};

std::int64_t SimClock::NowMs() {
    std::lock_guard lock(mutex_);
    return now_;
}

std::unique_ptr<ILanTimer> SimClock::CreateTimer(std::function<void()> callback) {
    auto slot = std::make_shared<Slot>();
    slot->Callback = std::move(callback);
    // shared_from_this needs the clock to be owned by a shared_ptr; on a plain object it throws
    // std::bad_weak_ptr.
    return std::make_unique<SimTimer>(shared_from_this(), std::move(slot));
}

// Arming with 10'000 and then with 1 leaves two entries, of generations 1 and 2; the slot stands
// at 2, so only the second fires. A negative due time counts as now, and a disposed slot stays
// disarmed.
void SimClock::Arm(const std::shared_ptr<Slot>& slot, std::int64_t dueMs, std::int64_t periodMs) {
    std::lock_guard lock(mutex_);
    if (slot->Disposed) return;
    ++slot->Generation;
    slot->PeriodMs = periodMs;
    queue_.emplace(std::pair{now_ + std::max<std::int64_t>(0, dueMs), order_++}, Entry{slot, slot->Generation, {}});
}

void SimClock::Schedule(std::int64_t delayMs, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.emplace(std::pair{now_ + std::max<std::int64_t>(0, delayMs), order_++}, Entry{nullptr, 0, std::move(fn)});
}

// Runs at most one live entry due by until and returns false when there is none. The entry is
// chosen under the lock but run after it is released, because callbacks call NowMs, Change or
// Schedule, which take the same non-recursive mutex.
bool SimClock::RunNext(std::int64_t until) {
    std::function<void()> run;
    {
        std::lock_guard lock(mutex_);
        while (true) {
            if (queue_.empty() || queue_.begin()->first.first > until) return false;
            auto node = queue_.extract(queue_.begin());
            now_ = std::max(now_, node.key().first);
            Entry& e = node.mapped();
            if (!e.Target) {
                run = std::move(e.Once);
                break;
            }
            Slot& slot = *e.Target;
            if (slot.Disposed || slot.Generation != e.Generation) continue;
            // The repeat is queued before the callback runs and with the same generation, so a
            // Change or Dispose inside the callback cancels it too. A period of 0 fires once.
            if (slot.PeriodMs > 0)
                queue_.emplace(std::pair{now_ + slot.PeriodMs, order_++}, Entry{e.Target, e.Generation, {}});
            // Holding the slot keeps the callback alive even if it destroys its own timer.
            run = [target = e.Target] { target->Callback(); };
            break;
        }
    }
    try {
        run();
    } catch (...) {
        // As with real timers, a failing callback only ends itself.
    }
    return true;
}

void SimClock::Advance(std::int64_t ms) {
    std::int64_t until;
    {
        std::lock_guard lock(mutex_);
        until = now_ + ms;
    }
    // Entries queued by callbacks run too if they are due in time: after Advance(50) at 1000, a
    // callback at 1030 that schedules 10 ms ahead is followed at 1040, while one scheduled 30
    // ahead stays queued for 1060.
    while (RunNext(until)) {
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, until);
}

bool SimClock::AdvanceUntil(const std::function<bool()>& done, std::int64_t limitMs) {
    std::int64_t until;
    {
        std::lock_guard lock(mutex_);
        until = now_ + limitMs;
    }
    // Asked before each entry, so the time stays where the condition came true and does not run on
    // to the limit.
    while (!done()) {
        if (!RunNext(until)) {
            std::lock_guard lock(mutex_);
            now_ = std::max(now_, until);
            // Asked once more because the condition may depend on the time, which has just moved
            // to the limit.
            return done();
        }
    }
    return true;
}

struct SimNetwork::Port {
    std::string Address;
    ILanTransport::PacketCallback Callback;
    bool Running = false;
};

class SimTransport final : public ILanTransport {
public:
    SimTransport(SimNetwork& net, int index) : net_(net), index_(index) {}

    void Start(PacketCallback onPacket) override {
        auto& port = *net_.ports_[index_];
        // Running belongs to the port, not the transport, so the old transport must be disposed
        // before one from Reconnect can start.
        if (port.Running) throw InvalidOperationError("already started");
        port.Callback = std::move(onPacket);
        port.Running = true;
    }
    void Send(std::span<const std::uint8_t> packet) override {
        if (!net_.ports_[index_]->Running) throw InvalidOperationError("not started");
        net_.Send(index_, {packet.begin(), packet.end()});
    }
    void Dispose() override { net_.ports_[index_]->Running = false; }

private:
    SimNetwork& net_;
    int index_;
};

SimNetwork::SimNetwork(std::shared_ptr<SimClock> clock, SimNetworkOptions options, std::uint64_t seed)
    : clock_(std::move(clock)), options_(options), random_(seed) {}

std::shared_ptr<ILanTransport> SimNetwork::Join(const std::string& address) {
    auto port = std::make_shared<Port>();
    port->Address = address;
    ports_.push_back(port);
    // Group 0 is everyone when healed; during a partition, a newcomer lands in the first group
    // listed.
    group_.push_back(0);
    return std::make_shared<SimTransport>(*this, static_cast<int>(ports_.size()) - 1);
}

std::shared_ptr<ILanTransport> SimNetwork::Reconnect(int port) {
    if (port < 0 || port >= static_cast<int>(ports_.size())) throw ArgumentError("no such port");
    return std::make_shared<SimTransport>(*this, port);
}

void SimNetwork::Partition(const std::vector<std::set<int>>& groups) {
    std::fill(group_.begin(), group_.end(), -1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // A port named in two groups ends up in the later one; an index that never joined throws
        // std::out_of_range.
        for (int i : groups[g]) group_.at(static_cast<std::size_t>(i)) = static_cast<int>(g);
    }
}

void SimNetwork::Heal() { std::fill(group_.begin(), group_.end(), 0); }

bool SimNetwork::Connected(int a, int b) const {
    // Without the check for >= 0, two ports left out of every group would both hold -1 and count
    // as connected.
    return a == b || (group_[static_cast<std::size_t>(a)] >= 0 &&
                      group_[static_cast<std::size_t>(a)] == group_[static_cast<std::size_t>(b)]);
}

void SimNetwork::Send(int from, std::vector<std::uint8_t> packet) {
    // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, so a chance
    // of 0 never happens and a chance of 1 always does.
    auto chance = [this] { return static_cast<double>(random_() >> 11) * 0x1.0p-53; };
    const std::string sender = ports_[static_cast<std::size_t>(from)]->Address + ":47215";
    // One read-only buffer serves all receivers and lives until the last delivery has run.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(packet));
    for (int to = 0; to < static_cast<int>(ports_.size()); ++to) {
        if (!Connected(from, to)) continue;
        const bool self = to == from;
        if (!self && chance() < options_.Loss) {
            ++dropped_;
            continue;
        }
        const int copies = !self && chance() < options_.Duplicate ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            const std::int64_t spread = std::max<std::int64_t>(0, options_.MaxDelayMs - options_.MinDelayMs);
            // The + 1 makes the maximum reachable: delays 1 to 5 give a spread of 4, and a
            // remainder by 5 adds 0 to 4.
            std::int64_t delay =
                options_.MinDelayMs + static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(spread + 1));
            if (!self && options_.LongDelay > 0 && chance() < options_.LongDelay) {
                const std::int64_t longer = std::max<std::int64_t>(0, options_.LongDelayMaxMs - options_.MaxDelayMs);
                // Replaces the normal delay: with a maximum of 5 and a long maximum of 50, the
                // result lies from 5 to 50.
                delay = options_.MaxDelayMs + static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(longer + 1));
            }
            clock_->Schedule(delay, [this, to, from, shared, sender] {
                auto& port = *ports_[static_cast<std::size_t>(to)];
                // A partition made while the packet was on its way cuts it too.
                if (!port.Running || !Connected(from, to)) return;
                ++delivered_;
                port.Callback(*shared, sender);
            });
        }
    }
}

}  // namespace selvano
