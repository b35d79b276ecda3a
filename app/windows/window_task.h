#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace selvano {

// Background work of the windows built in code, over the program's one
// UI-thread hand-over (UiTask::Run of the view models, whose name the window
// kit's Ui hides here): the work runs on the shared pool, then (or failed)
// on the UI thread while context lives. A failure without a failed handler,
// and one thrown by then or failed, is logged "UI HATASI: ".
struct WindowTask {
    using Failed = std::function<void(std::exception_ptr)>;

    template <class T>
    static void Run(QObject* context, std::function<T()> work, std::function<void(T)> then, Failed failed = {}) {
        auto value = std::make_shared<std::optional<T>>();
        RunVoid(
            context, [value, work = std::move(work)] { value->emplace(work()); },
            [value, then = std::move(then)] { then(std::move(**value)); }, std::move(failed));
    }

    static void RunVoid(QObject* context, std::function<void()> work, std::function<void()> then, Failed failed);
    // "UI HATASI: " with the failure's kind and message.
    static void Report(std::exception_ptr failure) noexcept;
};

}  // namespace selvano
