#pragma once

#include <QObject>
#include <QString>

#include "app/viewmodels/object_list.h"
#include "app/viewmodels/vm_property.h"

namespace selvano {

class FrameVM;

// A person row of the groups screen and a chip of the person strip. UI
// thread only; Frames holds the cards of the source, not copies.
class PersonVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Index READ Index CONSTANT)
    Q_PROPERTY(bool IsNoPersonRow READ IsNoPersonRow CONSTANT)
    Q_PROPERTY(selvano::ObjectList* Frames READ Frames CONSTANT)
    Q_PROPERTY(QString Label READ Label CONSTANT)
    Q_PROPERTY(QString ChipText READ ChipText NOTIFY ChipTextChanged)
    Q_PROPERTY(QString Info READ Info NOTIFY InfoChanged)
    SV_PROPERTY_HOOK(QString, Name, {})
    // The job number + " ✓" once this person's job was output.
    SV_PROPERTY_HOOK(QString, DoneText, {})
    SV_PROPERTY(QString, SubJob, {})
    SV_PROPERTY(bool, IsCurrent, false)
    SV_PROPERTY(bool, IsDone, false)
    SV_PROPERTY(bool, LowConfidence, false)

public:
    explicit PersonVM(int index, bool noPersonRow = false, QObject* parent = nullptr);

    int Index() const { return index_; }
    bool IsNoPersonRow() const { return noPersonRow_; }
    ObjectList* Frames() const { return frames_; }
    std::vector<FrameVM*> FrameList() const { return frames_->As<FrameVM>(); }

    // "Kişi " + Index.
    QString Label() const;
    // Label, then " · " + Name and " · " + DoneText when not empty.
    QString ChipText() const;
    // "0 kare", else the count, the span of capture times and the sub-job.
    QString Info() const;

    // Tells the views that Info and ChipText may have changed.
    void Refresh();

signals:
    void ChipTextChanged();
    void InfoChanged();

private:
    void NameHook() { emit ChipTextChanged(); }
    void DoneTextHook() { emit ChipTextChanged(); }

    int index_;
    bool noPersonRow_;
    ObjectList* frames_;
};

}  // namespace selvano
