#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace selvano {

// A timer of an ILanClock. Change arms it; an armed timer runs its callback
// once after dueMs and then every periodMs (none when periodMs <= 0).
// Dispose never waits for a callback that is already running, so a callback
// can still start just after Dispose returns; owners make it harmless.
class ILanTimer {
public:
    virtual ~ILanTimer() = default;
    virtual void Change(std::int64_t dueMs, std::int64_t periodMs) = 0;
    virtual void Dispose() = 0;
};

// Current time and timers of the LAN node, injected so that tests can run
// the node in simulated time.
class ILanClock {
public:
    virtual ~ILanClock() = default;
    // Unix milliseconds.
    virtual std::int64_t NowMs() = 0;
    // An unarmed timer.
    virtual std::unique_ptr<ILanTimer> CreateTimer(std::function<void()> callback) = 0;
};

// Wall-clock time; timer callbacks run on a few worker threads of the clock.
// Thread-safe. The first timer starts the threads.
class SystemLanClock final : public ILanClock {
public:
    SystemLanClock();
    ~SystemLanClock() override;

    SystemLanClock(const SystemLanClock&) = delete;
    SystemLanClock& operator=(const SystemLanClock&) = delete;

    std::int64_t NowMs() override;
    std::unique_ptr<ILanTimer> CreateTimer(std::function<void()> callback) override;

    // The process-wide instance, never destroyed.
    static std::shared_ptr<SystemLanClock> Shared();

    struct Scheduler;

private:
    std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace selvano
