/*
 * Runs timer callbacks on four worker threads that share one queue ordered by due time. Arming a
 * timer adds an entry stamped with the timer's current generation; re-arming or disposing raises
 * the generation, and a worker discards outdated entries when they come due. The queue and the
 * timers' changing fields are guarded by one mutex, which is released while a callback runs.
 */
#include "network/lan_clock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace selvano {

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kWorkers = 4;

}  // namespace

struct SystemLanClock::Scheduler {
    struct Timer {
        std::function<void()> Callback;
        std::int64_t PeriodMs = 0;
        std::uint64_t Generation = 0;
        bool Disposed = false;
    };
    struct Entry {
        std::shared_ptr<Timer> Target;
        std::uint64_t Generation;
    };

    std::mutex Mutex;
    std::condition_variable Wake;
    std::multimap<Steady::time_point, Entry> Queue;
    std::vector<std::thread> Workers;
    bool Stopping = false;

    // Replaces any earlier arming. After Change(1000, 0) and then Change(5000, 0), the entry due
    // at one second carries generation 1 while the timer is at 2, so only the second one runs. A
    // negative delay means at once, and a disposed timer stays off.
    void Arm(const std::shared_ptr<Timer>& t, std::int64_t dueMs, std::int64_t periodMs) {
        {
            std::lock_guard lock(Mutex);
            if (t->Disposed) return;
            ++t->Generation;
            t->PeriodMs = periodMs;
            Queue.emplace(Steady::now() + std::chrono::milliseconds(dueMs < 0 ? 0 : dueMs), Entry{t, t->Generation});
        }
        Wake.notify_one();
    }

    // Queued entries stay until they are due, and they keep the timer and its callback alive until
    // then.
    void Disarm(const std::shared_ptr<Timer>& t) {
        std::lock_guard lock(Mutex);
        t->Disposed = true;
        ++t->Generation;
    }

    // Every worker waits for the earliest entry; a slow callback holds up
    // only its own worker.
    void Work() {
        std::unique_lock lock(Mutex);
        while (!Stopping) {
            if (Queue.empty()) {
                Wake.wait(lock);
                continue;
            }
            // A copy, because other workers may erase the entry while this one waits.
            const auto due = Queue.begin()->first;
            if (Steady::now() < due) {
                Wake.wait_until(lock, due);
                continue;
            }
            Entry entry = std::move(Queue.begin()->second);
            Queue.erase(Queue.begin());
            Timer& t = *entry.Target;
            if (t.Disposed || t.Generation != entry.Generation) continue;
            // Counted from the due time, not from now, so periods do not drift. The entry is
            // queued before the callback runs, so a callback slower than its period can overlap
            // itself on another worker.
            if (t.PeriodMs > 0) Queue.emplace(due + std::chrono::milliseconds(t.PeriodMs), entry);
            // The callback object is immutable once the timer exists.
            const auto& callback = t.Callback;
            // The callback may call Change or Dispose, which take this same mutex.
            lock.unlock();
            // Hands the watch over to another worker. One that went to sleep on an empty queue has
            // no deadline and would miss the next entry while this callback runs.
            Wake.notify_one();
            try {
                callback();
            } catch (...) {
                // Nobody to report to; the owner handles its own failures.
            }
            lock.lock();
        }
    }
};

namespace {

class SystemTimer final : public ILanTimer {
public:
    SystemTimer(std::shared_ptr<SystemLanClock::Scheduler> s, std::shared_ptr<SystemLanClock::Scheduler::Timer> t)
        : scheduler_(std::move(s)), timer_(std::move(t)) {}
    ~SystemTimer() override { Dispose(); }

    void Change(std::int64_t dueMs, std::int64_t periodMs) override { scheduler_->Arm(timer_, dueMs, periodMs); }
    void Dispose() override { scheduler_->Disarm(timer_); }

private:
    std::shared_ptr<SystemLanClock::Scheduler> scheduler_;
    std::shared_ptr<SystemLanClock::Scheduler::Timer> timer_;
};

}  // namespace

SystemLanClock::SystemLanClock() : scheduler_(std::make_shared<Scheduler>()) {
    // Workers share the scheduler: the last owner of the clock may be a
    // callback on one of them, which then outlives the clock.
    for (int i = 0; i < kWorkers; ++i) scheduler_->Workers.emplace_back([s = scheduler_] { s->Work(); });
}

SystemLanClock::~SystemLanClock() {
    {
        // Set under the mutex so that no worker can check the flag, miss the notification and then
        // sleep on.
        std::lock_guard lock(scheduler_->Mutex);
        scheduler_->Stopping = true;
    }
    scheduler_->Wake.notify_all();
    for (auto& w : scheduler_->Workers) {
        // A thread cannot join itself; the detached worker leaves its loop once its callback
        // returns.
        if (w.get_id() == std::this_thread::get_id()) {
            w.detach();
        } else {
            w.join();
        }
    }
}

// Follows the system clock, so setting the computer's time moves this value but not the timers,
// which use the steady clock.
std::int64_t SystemLanClock::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<ILanTimer> SystemLanClock::CreateTimer(std::function<void()> callback) {
    auto t = std::make_shared<Scheduler::Timer>();
    t->Callback = std::move(callback);
    return std::make_unique<SystemTimer>(scheduler_, std::move(t));
}

std::shared_ptr<SystemLanClock> SystemLanClock::Shared() {
    static auto* instance = new std::shared_ptr<SystemLanClock>(std::make_shared<SystemLanClock>());
    return *instance;
}

}  // namespace selvano
