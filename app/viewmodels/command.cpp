/*
 * Runs a plain action straight through, or an asynchronous one behind a running flag that its done
 * callback lowers.
 */
#include "app/viewmodels/command.h"

#include <QPointer>

#include "app/viewmodels/ui_async.h"

namespace selvano {

Command::Command(Action action, QObject* parent) : QObject(parent), action_(std::move(action)) {}
Command::Command(AsyncAction action, QObject* parent) : QObject(parent), async_(std::move(action)) {}

void Command::Execute(const QVariant& parameter) {
    if (!async_) {
        action_(parameter);
        return;
    }
    if (running_) return;
    // Raised before the call, because the action may call done before it returns.
    SetRunning(true);
    // The callback can outlive the command; the guarded pointer then reads null.
    QPointer<Command> self(this);
    try {
        async_(parameter, [self] {
            if (self) self->SetRunning(false);
        });
    } catch (...) {
        SetRunning(false);
        throw;
    }
}

void Command::SetRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    emit RunningChanged();
}

}  // namespace selvano
