#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace selvano {

// A one-slot semaphore: one check or download at a time. Thread-safe.
class UpdateGate {
public:
    class Hold {
    public:
        Hold() = default;
        explicit Hold(UpdateGate* gate) : gate_(gate) {}
        Hold(Hold&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Hold& operator=(Hold&& o) noexcept {
            Release();
            gate_ = std::exchange(o.gate_, nullptr);
            return *this;
        }
        ~Hold() { Release(); }
        explicit operator bool() const { return gate_ != nullptr; }
        // Never gives the slot back (the program is about to end).
        void Keep() { gate_ = nullptr; }

    private:
        void Release() {
            if (gate_) gate_->Release();
            gate_ = nullptr;
        }
        UpdateGate* gate_ = nullptr;
    };

    // Waits at most wait; an empty hold when the slot stayed taken.
    Hold TryTake(std::chrono::milliseconds wait = {}) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return !taken_; })) return {};
        taken_ = true;
        return Hold(this);
    }

    // Waits without limit; an empty hold when stop was requested first.
    Hold Take(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return !taken_; })) return {};
        taken_ = true;
        return Hold(this);
    }

private:
    void Release() {
        {
            std::lock_guard lock(mutex_);
            taken_ = false;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool taken_ = false;
};

}  // namespace selvano
