#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace selvano {

// Background work of the windows built in code: the work runs on the shared
// thread pool, then (or failed) runs on the UI thread when context still
// lives. A failure without a failed handler, and one thrown by then or
// failed, is logged "UI HATASI: " and the window goes on.
struct WindowTask {
    using Failed = std::function<void(std::exception_ptr)>;

    template <class T>
    static void Run(QObject* context, std::function<T()> work, std::function<void(T)> then, Failed failed = {}) {
        Start([context = QPointer<QObject>(context), work = std::move(work), then = std::move(then),
               failed = std::move(failed)]() mutable {
            try {
                auto value = std::make_shared<T>(work());
                Post(context, [then = std::move(then), value] { then(std::move(*value)); });
            } catch (...) {
                Fail(context, std::move(failed), std::current_exception());
            }
        });
    }

    // Queues call on context's thread; dropped when context is gone first.
    static void Post(QObject* context, std::function<void()> call);
    // "UI HATASI: " with the failure's kind and message.
    static void Report(std::exception_ptr failure) noexcept;
    // The failure's message alone.
    static std::string Message(std::exception_ptr failure);

private:
    static void Start(std::function<void()> job);
    static void Fail(QObject* context, Failed failed, std::exception_ptr failure);
};

}  // namespace selvano
