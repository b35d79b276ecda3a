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
    Q_PROPERTY(QString Desc READ Desc CONSTANT)
    Q_PROPERTY(QString Key READ Key CONSTANT)
    Q_PROPERTY(QString Badge READ Badge NOTIFY IsBiometricChanged)
    Q_PROPERTY(QString CopiesText READ CopiesText NOTIFY CopiesTextChanged)
    SV_PROPERTY(QString, Summary, {})
    SV_PROPERTY(bool, IsBiometric, false)
    // Sheets to print, kept in 1..20 by the commands.
    SV_PROPERTY_HOOK(int, Copies, 1)
    SV_PROPERTY(bool, IsSelected, false)
    SV_PROPERTY(bool, IsEnabled, true)
    SV_PROPERTY(QString, Note, {})

public:
    PackageCardVM(PackageDef def, int position, QObject* parent = nullptr)
        : QObject(parent), def_(std::move(def)), position_(position) {}

    const PackageDef& Def() const { return def_; }
    QString Name() const { return QString::fromStdString(def_.Name); }
    QString Desc() const { return QString::fromStdString(def_.Desc); }
    // The digit key of the first nine cards.
    QString Key() const { return position_ >= 1 && position_ <= 9 ? QString::number(position_) : QString(); }
    QString Badge() const {
        return m_IsBiometric ? QStringLiteral("Resmî · biyometrik") : QStringLiteral("Serbest rötuş");
    }
    QString CopiesText() const { return QString::number(m_Copies) + QStringLiteral(" kâğıt"); }

signals:
    void CopiesTextChanged();

private:
    void CopiesHook() { emit CopiesTextChanged(); }

    PackageDef def_;
    int position_;
};

}  // namespace selvano
