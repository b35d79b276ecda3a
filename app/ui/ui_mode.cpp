#include "app/ui/ui_mode.h"

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <QQuickWindow>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/ui/app.h"
#include "app/host/app_services.h"
#include "app/ui/host_services.h"
#include "app/host/program.h"
#include "app/services/auto_archive.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "app/views/main_window.h"
#include "app/windows/archive_dialog.h"
#include "app/windows/archive_window.h"
#include "app/windows/settings_window.h"

namespace selvano {

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// The test hook: SELVANO_TEST_EXIT=scored ends the run once every frame of
// the opened source is scored and the strip (or the person rows) is ready.
bool ExitWhenScored() {
    const char* v = std::getenv("SELVANO_TEST_EXIT");
    return v && std::string(v) == "scored";
}

}  // namespace

int UiMode::Run(const AppArgs& args, int argc, char** argv) {
    // The headless environment variables are set by process entry before any
    // thread starts; the scene graph's choice is made here, before a window.
    if (args.Headless) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    } else if (!HasDisplay()) {
        const char* text = "ekran bulunamadı (DISPLAY yok); ekransız çalıştırmak için --headless verin";
        Log::Write(text);
        std::cerr << "Selvano: " << text << std::endl;
        return 1;
    }
    AppServices& services = *AppServices::Current();
    App app(argc, argv, services);
    // Qt takes the environment's locale; numbers outside the display
    // formatting stay invariant.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setFont(QFont(QStringLiteral("Inter")));
    app.Initialize();

    auto* vm = new MainViewModel(std::make_shared<HostServices>(services), {}, &app);
    if (ExitWhenScored()) QObject::connect(vm, &MainViewModel::ScoringDone, &app, &QApplication::quit);

    MainWindowHooks hooks;
    hooks.InitAsync = [vm](MainWindowHooks::Done done) { vm->InitAsync(std::move(done)); };
    hooks.OpenFolder = [vm, &app](const std::string& folder, MainWindowHooks::Done done) {
        vm->OpenFolder(folder, [&app, done = std::move(done)](std::exception_ptr failure) {
            if (failure && ExitWhenScored()) app.exit(1);
            if (done) done(failure);
        });
    };
    hooks.CardInserted = [vm](const CardSource& source) { vm->OnCardInserted(source); };
    hooks.CardRemoved = [vm](const CardSource& source) { vm->OnCardRemoved(source); };
    hooks.StartUpdates = [&services] { services.Updates().StartBackground(); };
    hooks.CheckUpdates = [vm] { vm->CheckUpdatesManualAsync(); };
    hooks.HotFolder = services.Settings.Get().HotFolder;
    hooks.SetTheme = [&app, &services](const std::optional<std::string>& value) {
        app.ApplyTheme(value);
        services.Settings.Change([&value](AppSettings& settings) { settings.Theme = value; });
    };
    hooks.Repair = [vm, &services] {
        std::shared_ptr<JobArchive> archive = services.Archive();
        if (!archive) return;
        UiTask::Run<RepairReport>(vm, [archive] { return archive->Repair(); }, [vm](RepairReport report) {
            vm->SetBannerIsResume(false);
            vm->SetBannerText(QString::fromStdString(MainWindow::RepairText(report)));
        });
    };
    // At most one archive window, beside the main window; its messages go
    // to the main window's banner.
    QPointer<ArchiveWindow> archiveWindow;
    hooks.Archive = [vm, &archiveWindow] {
        if (archiveWindow) {
            archiveWindow->raise();
            archiveWindow->activateWindow();
            return;
        }
        archiveWindow = new ArchiveWindow();
        archiveWindow->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(archiveWindow, &ArchiveWindow::Message, vm, [vm](const QString& text) {
            vm->SetBannerIsResume(false);
            vm->SetBannerText(text);
        });
        archiveWindow->show();
    };
    hooks.ArchiveSettings = [vm, &services] {
        ArchiveDialog dialog(services.Settings);
        if (dialog.exec() != QDialog::Accepted) return;
        // The new root and policy take effect with the index opened again.
        UiTask::Run(vm, [&services] { services.OpenArchive(); }, [] {});
    };
    hooks.Settings = [&services] {
        SettingsWindowOptions options;
        options.Updates = &services.Updates();
        SettingsWindow window(std::nullopt, std::move(options));
        window.exec();
    };
    hooks.Version = QString::fromStdString(Program::Version());
    // The windows of the automatic run's extra screenshots, shown beside
    // the main window; the run closes them.
    hooks.ArchiveWindowFor = [](const QString& search) -> QWidget* {
        auto* window = new ArchiveWindow(search);
        window->show();
        return window;
    };
    hooks.SettingsWindowFor = [&services](const QString& section) -> QWidget* {
        SettingsWindowOptions options;
        options.Updates = &services.Updates();
        auto* window = new SettingsWindow(section, std::move(options));
        window->show();
        return window;
    };
    hooks.ExtraArchiveWork = [&services](const QStringList& ownJobs) {
        std::vector<std::string> jobs;
        for (const QString& no : ownJobs) jobs.push_back(no.toStdString());
        AutoArchive::Exercise(services.Archives(), *services.Catalog(), jobs);
    };

    MainWindow window(vm, app.Resources().Qml(), args, std::move(hooks));
    vm->SelectedViewerHook = [&window] { return window.SelectedViewer(); };
    window.Show();
    const int code = app.exec();
    return code != 0 ? code : window.ExitCode();
}

}  // namespace selvano
