#include "app/windows/window_task.h"

#include <QMetaObject>
#include <QThreadPool>

#include "app/host/task.h"
#include "app/services/log.h"

namespace selvano {

void WindowTask::Start(std::function<void()> job) {
    QThreadPool::globalInstance()->start(std::move(job));
}

void WindowTask::Post(QObject* context, std::function<void()> call) {
    if (!context) return;
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)] {
            try {
                call();
            } catch (...) {
                Report(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

void WindowTask::Fail(QObject* context, Failed failed, std::exception_ptr failure) {
    if (!failed) {
        Report(failure);
        return;
    }
    Post(context, [failed = std::move(failed), failure] { failed(failure); });
}

void WindowTask::Report(std::exception_ptr failure) noexcept {
    try {
        Log::Write("UI HATASI: " + TaskFailures::Describe(failure));
    } catch (...) {
    }
}

std::string WindowTask::Message(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "bilinmeyen hata";
    }
}

}  // namespace selvano
