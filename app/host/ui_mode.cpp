#include "app/host/ui_mode.h"

#include <QApplication>
#include <QFont>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/host/app.h"
#include "app/host/app_services.h"
#include "app/host/card_watcher.h"
#include "app/host/host_services.h"
#include "app/host/task.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"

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
    if (args.Headless) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QSG_RENDER_LOOP", "basic", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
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

    if (!args.Headless) {
        const char* text = "ana pencere bu sürümde henüz yok; ekransız çalıştırmak için --headless verin";
        Log::Write(text);
        std::cerr << "Selvano: " << text << std::endl;
        return 1;
    }

    // Without the main window the headless run drives its view model the
    // way the window does once it has opened.
    auto* vm = new MainViewModel(std::make_shared<HostServices>(services), {}, &app);
    if (ExitWhenScored()) QObject::connect(vm, &MainViewModel::ScoringDone, &app, &QApplication::quit);
    std::unique_ptr<CardWatcher> watcher;
    vm->InitAsync([&](std::exception_ptr failure) {
        if (failure) {
            UiFailure::Report(failure);
            return;
        }
        watcher = std::make_unique<CardWatcher>(args.Watch ? args.Watch : services.Settings.Get().HotFolder);
        watcher->Inserted.Subscribe([vm](const CardSource& source) {
            Ui::Post(vm, [vm, source] { vm->OnCardInserted(source); });
        });
        watcher->Removed.Subscribe([vm](const CardSource& source) {
            Ui::Post(vm, [vm, source] { vm->OnCardRemoved(source); });
        });
        if (args.Folder)
            vm->OpenFolder(*args.Folder, [&app](std::exception_ptr failure) {
                if (!failure) return;
                UiFailure::Report(failure);
                if (ExitWhenScored()) app.exit(1);
            });
    });
    const int code = app.exec();
    if (watcher) watcher->Dispose();
    return code;
}

}  // namespace selvano
