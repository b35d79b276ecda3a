/*
 * Holds what the print screen shows and edits: the printers, the sheet settings, the preview and
 * the compliance result, with small getters that derive flags and labels from them. The owner
 * fills the printer list through a reference and must then emit PrintersChanged itself, because
 * that one signal refreshes the list, HasPrinter and PrimaryLabel together. Recent jobs are fixed
 * objects, replaced rather than updated.
 */
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/viewmodels/object_list.h"
#include "app/viewmodels/vm_property.h"

namespace selvano {

// One of the last jobs of the archive on the print screen; made filled.
class RecentJobVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text CONSTANT)
    Q_PROPERTY(QString State READ State CONSTANT)
    Q_PROPERTY(QString Placement READ Placement CONSTANT)

public:
    // The texts are taken by value and moved in. There are no setters, which is what lets the
    // properties be CONSTANT.
    RecentJobVM(QString text, QString state, QString placement, QObject* parent = nullptr)
        : QObject(parent), text_(std::move(text)), state_(std::move(state)), placement_(std::move(placement)) {}

    QString Text() const { return text_; }
    QString State() const { return state_; }
    QString Placement() const { return placement_; }

private:
    QString text_;
    QString state_;
    QString placement_;
};

// The print screen's view model. UI thread only.
class PrintVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Printers READ Printers NOTIFY PrintersChanged)
    Q_PROPERTY(bool HasPrinter READ HasPrinter NOTIFY PrintersChanged)
    Q_PROPERTY(QString PrimaryLabel READ PrimaryLabel NOTIFY PrintersChanged)
    Q_PROPERTY(selvano::ObjectList* Recent READ Recent CONSTANT)
    // The chosen printer; empty for none.
    SV_PROPERTY(QString, Printer, {})
    SV_PROPERTY(QString, JobNo, {})
    // Sheets to print, kept in 1..50 by the commands.
    SV_PROPERTY(int, Copies, 1)
    SV_PROPERTY(QString, CustomerName, {})
    SV_PROPERTY(QString, Phone, {})
    SV_PROPERTY(QString, PaperText, {})
    SV_PROPERTY(QString, PaperWmm, {})
    SV_PROPERTY(QString, PaperHmm, {})
    SV_PROPERTY(QString, LayoutText, {})
    SV_PROPERTY(QString, CellText, {})
    SV_PROPERTY(bool, CutLines, true)
    SV_PROPERTY(bool, Caption, true)
    SV_PROPERTY(QImage, Preview, {})
    SV_PROPERTY(QString, Message, {})
    SV_PROPERTY(bool, Busy, false)
    SV_PROPERTY(QString, ComplianceText, {})
    SV_PROPERTY(QString, ComplianceLevel, QStringLiteral("green"))
    Q_PROPERTY(bool IsGreen READ IsGreen NOTIFY ComplianceLevelChanged)
    Q_PROPERTY(bool IsYellow READ IsYellow NOTIFY ComplianceLevelChanged)
    Q_PROPERTY(bool IsRed READ IsRed NOTIFY ComplianceLevelChanged)

public:
    // The list is a child of this object and is deleted with it; the pointer stays the same for
    // life, so Recent can be CONSTANT.
    explicit PrintVM(QObject* parent = nullptr) : QObject(parent), recent_(new ObjectList(this)) {}

    QStringList Printers() const { return printers_; }
    // Changes the list; the owner raises PrintersChanged when done.
    QStringList& PrinterList() { return printers_; }
    // Asks whether the list has entries, not whether one is chosen in Printer.
    bool HasPrinter() const { return !printers_.isEmpty(); }
    // Without printers the main button offers saving to PDF, in line with the printer text set by
    // FillPrinters.
    QString PrimaryLabel() const { return HasPrinter() ? QStringLiteral("Yazdır") : QStringLiteral("PDF'e kaydet"); }
    ObjectList* Recent() const { return recent_; }
    // The three flags compare exact lower-case words; with another level all of them are false.
    bool IsGreen() const { return m_ComplianceLevel == QLatin1String("green"); }
    bool IsYellow() const { return m_ComplianceLevel == QLatin1String("yellow"); }
    bool IsRed() const { return m_ComplianceLevel == QLatin1String("red"); }

signals:
    void PrintersChanged();

private:
    // Reaches views only through PrintersChanged.
    QStringList printers_;
    ObjectList* recent_;
};

}  // namespace selvano
