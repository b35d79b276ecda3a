#pragma once

#include <QObject>
#include <QVariant>

#include <functional>

namespace selvano {

// A command bound by the views: an execute action and no can-execute
// condition (the guards live in the operations).
//
// An asynchronous command's action gets a done callback; while a run is going
// Running is true and Execute does nothing. UI thread only.
class Command : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Running READ Running NOTIFY RunningChanged)

public:
    using Action = std::function<void(const QVariant& parameter)>;
    using AsyncAction = std::function<void(const QVariant& parameter, std::function<void()> done)>;

    Command(Action action, QObject* parent);
    Command(AsyncAction action, QObject* parent);

    Q_INVOKABLE void Execute(const QVariant& parameter = {});
    bool Running() const { return running_; }
    bool IsAsync() const { return static_cast<bool>(async_); }

signals:
    void RunningChanged();

private:
    void SetRunning(bool running);

    Action action_;
    AsyncAction async_;
    bool running_ = false;
};

}  // namespace selvano
