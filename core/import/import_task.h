#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/errors.h"
#include "core/import/import_result.h"

namespace selvano {

enum class TaskStatus { Pending, Succeeded, Failed, Cancelled };

// The one-shot outcome of one frame's decode: pending, then exactly one of a
// result, a failure or cancelled. A cheap handle; copies share the outcome and
// any number of threads may wait on it. Waiters block on their own thread, so
// a slow consumer never runs on the thread that completes the task.
class ImportTask {
public:
    // A fresh pending task.
    ImportTask();

    TaskStatus Status() const;
    bool IsDone() const { return Status() != TaskStatus::Pending; }
    void Wait() const;
    // False when still pending after the timeout.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // Waits, then returns the result, rethrows the decode failure, or throws
    // OperationCanceledError.
    const ImportResult& Result() const;

    // Completion; the first call wins and later ones return false.
    bool SetResult(ImportResult result) const;
    bool SetFailure(std::exception_ptr failure) const;
    bool SetCancelled() const;

    static ImportTask Cancelled();

    // Same outcome object.
    bool operator==(const ImportTask& other) const { return s_ == other.s_; }

private:
    struct State {
        mutable std::mutex m;
        std::condition_variable cv;
        TaskStatus status = TaskStatus::Pending;
        std::optional<ImportResult> result;
        std::exception_ptr failure;
    };
    bool Complete(TaskStatus status, std::optional<ImportResult> result, std::exception_ptr failure) const;
    std::shared_ptr<State> s_;
};

}  // namespace selvano
