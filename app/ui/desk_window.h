#pragma once

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/host/app_services.h"
#include "app/viewmodels/main_view_model.h"
#include "app/views/main_window.h"

class QQmlPropertyMap;

namespace selvano {

class ArchiveWindow;

// The desk program's main window over the composition root: the main view
// model on the host's services and the main window whose menu entries open
// the archive, archive root, settings and digital delivery windows, reopen
// the index, repair it and reload the packages. The program and the tests
// that press its controls build it the same way.
//
// UI thread only; services must outlive it.
class DeskWindow : public QObject {
    Q_OBJECT

public:
    // applyTheme switches the application's colours for a theme word
    // ("light", "dark", none for the system's); theme is the colour map the
    // layout binds.
    DeskWindow(AppServices& services, QQmlPropertyMap* theme,
               std::function<void(const std::optional<std::string>&)> applyTheme, QObject* parent = nullptr);
    ~DeskWindow() override;

    // Called on the UI thread when opening a folder fails.
    std::function<void(std::exception_ptr)> FolderFailed;

    MainViewModel& ViewModel() { return *vm_; }
    MainWindow& Window() { return *window_; }

    // "arşiv ayarı değişti: <root> · <DeleteAfterVerify|Fifo|Keep>".
    static std::string ArchiveChangeLine(const AppSettings& settings);

private:
    MainWindowHooks Hooks(std::function<void(const std::optional<std::string>&)> applyTheme);
    // After the archive root dialog saved: the index opened again, its error
    // or none in the error bar, the log line and the archive status line.
    void ArchiveReopened(const std::optional<StartupReport>& report);

    AppServices& services_;
    std::unique_ptr<MainViewModel> vm_;
    std::unique_ptr<MainWindow> window_;
    QPointer<ArchiveWindow> archiveWindow_;
};

}  // namespace selvano
