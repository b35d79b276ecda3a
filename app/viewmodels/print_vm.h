#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "app/viewmodels/vm_property.h"

namespace selvano {

// The print screen's view model. UI thread only.
class PrintVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Printers READ Printers NOTIFY PrintersChanged)
    // The chosen printer; empty for none.
    SV_PROPERTY(QString, Printer, {})

public:
    explicit PrintVM(QObject* parent = nullptr) : QObject(parent) {}

    QStringList Printers() const { return printers_; }
    // Changes the list; the owner raises PrintersChanged when done.
    QStringList& PrinterList() { return printers_; }

signals:
    void PrintersChanged();

private:
    QStringList printers_;
};

}  // namespace selvano
