#include "app/ui/ui_mode.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QQuickWindow>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/ui/app.h"
#include "app/host/exit_watch.h"
#include "app/host/app_services.h"
#include "app/ui/desk_window.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"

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

// The whole end, from the main window's close to the process exit, and the
// part of it spent waiting for a running job task.
constexpr std::chrono::milliseconds kExitBound{5000};
constexpr std::chrono::milliseconds kJobStopBound{3000};

// The main window's close ends the program, even with another window open;
// from then on the end is bounded.
class CloseEndsProgram : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            ExitWatch::Arm(kExitBound);
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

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

    // The window goes before the application and its theme: the layout's
    // bindings read the theme until the last item is gone.
    auto desk = std::make_unique<DeskWindow>(
        services, app.Resources().Qml(), [&app](const std::optional<std::string>& value) { app.ApplyTheme(value); });
    if (ExitWhenScored()) {
        QObject::connect(&desk->ViewModel(), &MainViewModel::ScoringDone, &app, &QApplication::quit);
        desk->FolderFailed = [&app](std::exception_ptr) { app.exit(1); };
    }
    MainWindow& window = desk->Window();
    window.Window()->installEventFilter(new CloseEndsProgram(&app));
    window.Show();
    const int code = app.exec();
    const int result = code != 0 ? code : window.ExitCode();
    ExitWatch::SetCode(result);
    ExitWatch::Arm(kExitBound);
    ExitWatch::Stage("iş görevi");
    if (!desk->ViewModel().StopJobTasks(kJobStopBound))
        Log::Write("kapanış: iş görevi " + std::to_string(kJobStopBound.count()) + " ms içinde durmadı, bırakıldı");
    // The window, the view model and the card's session go with the
    // application object.
    ExitWatch::Stage("pencere ve kart oturumu");
    return result;
}

}  // namespace selvano
