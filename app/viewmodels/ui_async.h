#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace selvano {

// The last-resort handling of failures on the UI thread: one log line
// "UI HATASI: " + the failure's kind and message (nested ones too), and the
// program goes on. The application object and every continuation posted to
// the UI thread use it.
struct UiFailure {
    static void Report(std::exception_ptr failure) noexcept;
    // Runs work and reports what it throws.
    static void Guard(const std::function<void()>& work) noexcept;
};

// Runs the calls posted to the UI thread, one per queued invocation. Its
// queued invocations are made by name, so Qt allocates and frees them itself.
class UiDrain : public QObject {
    Q_OBJECT

public slots:
    void RunOne();
};

// Background work that continues on the UI thread.
//
// Post queues a call on the UI thread (dropped when context is gone by then);
// calls posted from one thread run in their order. Run starts work on
// the background pool and posts then (with the result) or failed (with the
// failure; without one the failure goes to UiFailure). A failure of then or
// failed goes to UiFailure as well.
struct UiTask {
    using Failed = std::function<void(std::exception_ptr)>;

    static QThreadPool& Pool();

    // context must be alive when Post is called; Run takes its guard on the
    // calling thread, so the work may outlive the context.
    static void Post(QObject* context, std::function<void()> call) { Post(QPointer<QObject>(context), std::move(call)); }
    static void Post(QPointer<QObject> context, std::function<void()> call);

    template <class T>
    static void Run(QObject* context, std::function<T()> work, std::function<void(T)> then, Failed failed = {}) {
        Start([context = QPointer<QObject>(context), work = std::move(work), then = std::move(then),
               failed = std::move(failed)]() mutable {
            try {
                auto value = std::make_shared<T>(work());
                Post(context, [then = std::move(then), value] { then(std::move(*value)); });
            } catch (...) {
                PostFailure(context, std::move(failed), std::current_exception());
            }
        });
    }

    static void Run(QObject* context, std::function<void()> work, std::function<void()> then, Failed failed = {});

private:
    static void Start(std::function<void()> job);
    static void PostFailure(QPointer<QObject> context, Failed failed, std::exception_ptr failure);
};

}  // namespace selvano
