/*
 * Keeps one strip entry's fixed index and title and derives its display values from the single
 * State text, so the entry changes only through SetState. The setter stores the new text,
 * StateHook raises the derived signals, and State's own signal follows last; an equal text raises
 * nothing.
 */
#pragma once

#include <QObject>
#include <QString>

#include "app/viewmodels/vm_property.h"

namespace selvano {

// One entry of the five-step strip. UI thread only.
class StepVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Index READ Index CONSTANT)
    Q_PROPERTY(QString Title READ Title CONSTANT)
    Q_PROPERTY(bool IsCur READ IsCur NOTIFY IsCurChanged)
    Q_PROPERTY(bool IsDone READ IsDone NOTIFY IsDoneChanged)
    Q_PROPERTY(QString NText READ NText NOTIFY NTextChanged)
    // "todo", "cur" or "done".
    SV_PROPERTY_HOOK(QString, State, QStringLiteral("todo"))

public:
    StepVM(int index, QString title, QObject* parent = nullptr)
        : QObject(parent), index_(index), title_(std::move(title)) {}

    int Index() const { return index_; }
    QString Title() const { return title_; }
    bool IsCur() const { return m_State == QLatin1String("cur"); }
    bool IsDone() const { return m_State == QLatin1String("done"); }
    // "✓" once done, else the entry's number.
    QString NText() const { return IsDone() ? QStringLiteral("✓") : QString::number(index_); }

signals:
    void IsCurChanged();
    void IsDoneChanged();
    void NTextChanged();

private:
    void StateHook() {
        emit IsCurChanged();
        emit IsDoneChanged();
        emit NTextChanged();
    }

    int index_;
    QString title_;
};

}  // namespace selvano
