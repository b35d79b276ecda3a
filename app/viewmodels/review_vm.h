#pragma once

#include <QObject>
#include <QString>

#include "app/viewmodels/vm_property.h"

namespace selvano {

// The review screen's view model. UI thread only.
class ReviewVM : public QObject {
    Q_OBJECT
    SV_PROPERTY(QString, BusyText, {})

public:
    explicit ReviewVM(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace selvano
