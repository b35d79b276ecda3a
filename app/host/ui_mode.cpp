#include "app/host/ui_mode.h"

#include <QApplication>
#include <QFont>

#include <clocale>
#include <cstdlib>
#include <iostream>

#include "app/services/log.h"

namespace selvano {

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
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
    QApplication app(argc, argv);
    // Qt takes the environment's locale; numbers outside the display
    // formatting stay invariant.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setFont(QFont(QStringLiteral("Inter")));

    const char* text = "ana pencere bu sürümde henüz yok; paket raporu için --check-packages";
    Log::Write(text);
    std::cerr << "Selvano: " << text << std::endl;
    return 1;
}

}  // namespace selvano
