/*
 * Carries one decode outcome from pending to a final status and hands it to whoever waits. The
 * three setters go through Complete, which stores status, result and failure together under the
 * mutex; readers block on the condition variable until the status leaves Pending. Copies of a
 * handle share one State, so completing through one wakes waiters on another.
 */
#include "core/import/import_task.h"

namespace selvano {

ImportTask::ImportTask() : s_(std::make_shared<State>()) {}

TaskStatus ImportTask::Status() const {
    std::lock_guard lock(s_->m);
    return s_->status;
}

void ImportTask::Wait() const {
    std::unique_lock lock(s_->m);
    s_->cv.wait(lock, [&] { return s_->status != TaskStatus::Pending; });
}

bool ImportTask::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, timeout, [&] { return s_->status != TaskStatus::Pending; });
}

const ImportResult& ImportTask::Result() const {
    Wait();
    // Immutable once completed, so reading it without the lock is safe.
    switch (s_->status) {
        // The reference points into the shared State, so it is valid only while some handle to
        // this task lives.
        case TaskStatus::Succeeded: return *s_->result;
        case TaskStatus::Failed: std::rethrow_exception(s_->failure);
        default: throw OperationCanceledError("iptal edildi");
    }
}

bool ImportTask::Complete(TaskStatus status, std::optional<ImportResult> result, std::exception_ptr failure) const {
    {
        std::lock_guard lock(s_->m);
        if (s_->status != TaskStatus::Pending) return false;
        s_->status = status;
        s_->result = std::move(result);
        s_->failure = std::move(failure);
    }
    // Notified after the lock is released, so a woken waiter need not block on it again.
    s_->cv.notify_all();
    return true;
}

bool ImportTask::SetResult(ImportResult result) const {
    return Complete(TaskStatus::Succeeded, std::move(result), nullptr);
}
bool ImportTask::SetFailure(std::exception_ptr failure) const {
    return Complete(TaskStatus::Failed, std::nullopt, std::move(failure));
}
bool ImportTask::SetCancelled() const { return Complete(TaskStatus::Cancelled, std::nullopt, nullptr); }

ImportTask ImportTask::Cancelled() {
    ImportTask t;
    t.SetCancelled();
    return t;
}

}  // namespace selvano
