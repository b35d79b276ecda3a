#include "app/viewmodels/ui_async.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <mutex>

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

QThreadPool& UiTask::Pool() {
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

namespace {

// Calls on their way between threads. Qt's own queues hand them over too, but
// through locks that thread checkers cannot see; this one they can.
struct Handover {
    std::mutex Lock;
    std::deque<std::function<void()>> Calls;

    void Push(std::function<void()> call) {
        std::lock_guard lock(Lock);
        Calls.push_back(std::move(call));
    }
    // Runs the oldest call; one per Push.
    void RunOne() {
        std::function<void()> call;
        {
            std::lock_guard lock(Lock);
            if (Calls.empty()) return;
            call = std::move(Calls.front());
            Calls.pop_front();
        }
        call();
    }
};

Handover& ToUi() {
    static Handover* h = new Handover;
    return *h;
}

Handover& ToPool() {
    static Handover* h = new Handover;
    return *h;
}

// Made by the first Start, normally on the UI thread.
UiDrain& Drain() {
    static UiDrain* drain = [] {
        auto* d = new UiDrain;
        d->moveToThread(QCoreApplication::instance()->thread());
        return d;
    }();
    return *drain;
}

}  // namespace

void UiTask::Post(QPointer<QObject> context, std::function<void()> call) {
    // Checked on the UI thread: a context that is gone by then drops the call,
    // whichever thread posted it.
    ToUi().Push([context = std::move(context), call = std::move(call)] {
        if (context) UiFailure::Guard(call);
    });
    QMetaObject::invokeMethod(&Drain(), "RunOne", Qt::QueuedConnection);
}

void UiDrain::RunOne() { ToUi().RunOne(); }

void UiTask::Run(QObject* context, std::function<void()> work, std::function<void()> then, Failed failed) {
    Start([context = QPointer<QObject>(context), work = std::move(work), then = std::move(then),
           failed = std::move(failed)]() mutable {
        try {
            work();
            Post(context, std::move(then));
        } catch (...) {
            PostFailure(context, std::move(failed), std::current_exception());
        }
    });
}

void UiTask::Start(std::function<void()> job) {
    Drain();
    ToPool().Push(std::move(job));
    Pool().start([] { ToPool().RunOne(); });
}

void UiTask::PostFailure(QPointer<QObject> context, Failed failed, std::exception_ptr failure) {
    Post(context, [failed = std::move(failed), failure] {
        if (failed)
            failed(failure);
        else
            std::rethrow_exception(failure);
    });
}

}  // namespace selvano
