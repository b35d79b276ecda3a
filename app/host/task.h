#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace selvano {

// What happens to failures of background tasks nobody asked for.
struct TaskFailures {
    using Handler = std::function<void(std::exception_ptr)>;

    // The handler for a failed task whose failure was never retrieved; called
    // on whichever thread drops the task's last reference. Process entry
    // installs one that logs; without one such failures are dropped.
    static void SetUnobservedHandler(Handler handler);
    static void ReportUnobserved(std::exception_ptr failure) noexcept;

    // "<kind>: <message>", nested failures appended as " ---> <kind>: <message>".
    static std::string Describe(std::exception_ptr failure);
    // The failure's own message for the operator; "bilinmeyen hata" for a
    // failure that carries none.
    static std::string Message(std::exception_ptr failure);
};

// The result of work started on a thread of its own; copies share one result.
//
// Thread-safe. Get waits for the work and rethrows its failure, which then
// counts as retrieved. A failure still unretrieved when the last copy and the
// work are gone goes to TaskFailures' handler. The thread is detached: a task
// still running when the process ends is abandoned.
template <class T>
class Task {
public:
    Task() = default;

    static Task Run(std::function<T()> work) {
        Task task;
        task.state_ = std::make_shared<State>();
        std::thread([state = task.state_, work = std::move(work)]() mutable {
            try {
                state->Finish(work(), nullptr);
            } catch (...) {
                state->Finish(std::nullopt, std::current_exception());
            }
        }).detach();
        return task;
    }

    // A task that is already done.
    static Task FromResult(T value) {
        Task task;
        task.state_ = std::make_shared<State>();
        task.state_->Finish(std::move(value), nullptr);
        return task;
    }

    bool Valid() const { return state_ != nullptr; }

    bool IsDone() const {
        std::lock_guard guard(state_->Lock);
        return state_->Done;
    }

    // False when the work has not ended within the time.
    bool WaitFor(std::chrono::milliseconds timeout) const {
        std::unique_lock guard(state_->Lock);
        return state_->Changed.wait_for(guard, timeout, [&] { return state_->Done; });
    }

    T Get() const {
        std::unique_lock guard(state_->Lock);
        state_->Changed.wait(guard, [&] { return state_->Done; });
        if (state_->Failure) {
            state_->Observed = true;
            std::rethrow_exception(state_->Failure);
        }
        return *state_->Value;
    }

private:
    struct State {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Done = false;
        bool Observed = false;
        std::optional<T> Value;
        std::exception_ptr Failure;

        void Finish(std::optional<T> value, std::exception_ptr failure) {
            {
                std::lock_guard guard(Lock);
                Value = std::move(value);
                Failure = std::move(failure);
                Done = true;
            }
            Changed.notify_all();
        }

        ~State() {
            if (Failure && !Observed) TaskFailures::ReportUnobserved(Failure);
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace selvano
