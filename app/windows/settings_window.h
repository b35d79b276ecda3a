#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/mover_service.h"
#include "archive/mover_status.h"
#include "core/print/package_catalog.h"

class QComboBox;
class QKeyEvent;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace selvano {

class UpdateService;

// What the settings window calls besides AppServices::Current; tests
// replace the carrier's service commands.
struct SettingsWindowOptions {
    // None: the update section offers no check.
    UpdateService* Updates = nullptr;
    // selvano-tasiyici beside the running program when empty.
    std::string CarrierProgram;
    std::function<ServiceStatus()> CarrierStatus = [] { return MoverService::Status(); };
    std::function<ServiceStatus(const std::string&)> CarrierInstall = [](const std::string& program) {
        return MoverService::Install(program);
    };
    std::function<ServiceStatus()> CarrierUninstall = [] { return MoverService::Uninstall(); };
};

// The settings: print packages with a live fit check and sheet preview, the
// carrier as a user service, LAN job numbering and updates. A section is
// built anew every time it is chosen; switches save the settings at once,
// the packages editor on its own "Kaydet".
//
// UI thread only; previews, service commands and the update check run on
// background tasks and land on the elements they were started for.
class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    static const QStringList& Titles();

    explicit SettingsWindow(const std::optional<QString>& section = std::nullopt, SettingsWindowOptions options = {},
                            QWidget* owner = nullptr);

    // Set once the packages file was saved or reset.
    bool PackagesChanged = false;

    // Shows the section of a title; anything else shows the packages.
    void Show(const std::optional<QString>& title);
    QWidget* Section() const { return section_; }

    // The package's sheet layout when it fits its paper.
    static std::optional<SheetLayout> Fits(const PackageCatalog& catalog, const PackageDef& package);
    // The fit caption of a layout.
    static QString FitText(const SheetLayout& layout);
    // The items of a package: "4 × name + 2 × name".
    static QString ItemsText(const PackageDef& package, const SpecDb& specs);
    // The live caption for the carrier's last status line (or none).
    static QString LiveText(const std::optional<MoverStatus>& status);
    // The working list's packages; for tests.
    const std::vector<PackageDef>& Working() const { return working_; }

    void SavePackages();
    void ResetPackages();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Row {
        QComboBox* Paper = nullptr;
        QComboBox* Rotate = nullptr;
        QDoubleSpinBox* Gap = nullptr;
        QLabel* Fit = nullptr;
        QLabel* Preview = nullptr;
    };

    QWidget* PackagesSection();
    QWidget* PackageRow(std::size_t index);
    void RowChanged(std::size_t index);
    void Recalc(std::size_t index);
    QWidget* MoverSection();
    void RefreshMover(std::function<ServiceStatus()> action);
    QWidget* LanSection();
    QWidget* UpdatesSection();
    void Place(QWidget* section);

    SettingsWindowOptions options_;
    QListWidget* list_ = nullptr;
    QVBoxLayout* host_ = nullptr;
    QPointer<QWidget> section_;

    // The packages editor while shown.
    std::vector<PackageDef> working_;
    std::vector<Row> rows_;
    QPushButton* save_ = nullptr;
    QLabel* status_ = nullptr;

    // The carrier section while shown.
    QWidget* badgeHost_ = nullptr;
    QLabel* moverText_ = nullptr;
    QLabel* live_ = nullptr;
};

}  // namespace selvano
