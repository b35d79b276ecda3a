#include "app/viewmodels/ui_async.h"

#include <QMetaObject>

#include "app/host/task.h"
#include "app/services/log.h"

namespace selvano {

void UiFailure::Report(std::exception_ptr failure) noexcept {
    try {
        Log::Write("UI HATASI: " + TaskFailures::Describe(failure));
    } catch (...) {
    }
}

void UiFailure::Guard(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
        Report(std::current_exception());
    }
}

QThreadPool& Ui::Pool() {
    // Some jobs wait for long (the processing engine, the printer list), so
    // the pool is wider than the processor count.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

void Ui::Post(QObject* context, std::function<void()> call) {
    QMetaObject::invokeMethod(
        context, [call = std::move(call)] { UiFailure::Guard(call); }, Qt::QueuedConnection);
}

void Ui::Run(QObject* context, std::function<void()> work, std::function<void()> then, Failed failed) {
    Start([context, work = std::move(work), then = std::move(then), failed = std::move(failed)]() mutable {
        try {
            work();
            Post(context, std::move(then));
        } catch (...) {
            PostFailure(context, std::move(failed), std::current_exception());
        }
    });
}

void Ui::Start(std::function<void()> job) {
    Pool().start([job = std::move(job)] { job(); });
}

void Ui::PostFailure(QObject* context, Failed failed, std::exception_ptr failure) {
    Post(context, [failed = std::move(failed), failure] {
        if (failed)
            failed(failure);
        else
            std::rethrow_exception(failure);
    });
}

}  // namespace selvano
