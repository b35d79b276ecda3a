#pragma once

#include <QObject>
#include <QString>

#include "app/viewmodels/vm_property.h"
#include "core/print/package_catalog.h"

namespace selvano {

// The card of one print package on the package screen. UI thread only.
class PackageCardVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name CONSTANT)
    Q_PROPERTY(QString Key READ Key CONSTANT)
    SV_PROPERTY(int, Copies, 1)
    SV_PROPERTY(bool, IsSelected, false)
    SV_PROPERTY(bool, IsEnabled, true)

public:
    PackageCardVM(PackageDef def, int position, QObject* parent = nullptr)
        : QObject(parent), def_(std::move(def)), position_(position) {}

    const PackageDef& Def() const { return def_; }
    QString Name() const { return QString::fromStdString(def_.Name); }
    // The digit key of the first nine cards.
    QString Key() const { return position_ >= 1 && position_ <= 9 ? QString::number(position_) : QString(); }

private:
    PackageDef def_;
    int position_;
};

}  // namespace selvano
