#include "app/host/program.h"

#include <stdlib.h>

#include <sys/utsname.h>

#include <clocale>
#include <locale>
#include <memory>

#include "app/host/app_services.h"
#include "app/host/fatal_handlers.h"
#include "app/host/package_report.h"
#include "app/services/log.h"
#include "core/base/errors.h"

#ifndef SELVANO_VERSION
#define SELVANO_VERSION "0.0.0.0"
#endif

namespace selvano {

std::string Program::Version() { return SELVANO_VERSION; }

std::string Program::StartLine() {
    utsname u{};
    std::string system = "Linux";
    if (::uname(&u) == 0) system = std::string(u.sysname) + " " + u.release + " " + u.version;
    return "Selvano " + Version() + " başlıyor; aot=True; " + system;
}

int Program::Main(int argc, char** argv, const UiRunner& ui, std::ostream& out, std::ostream& err) {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());

    AppArgs args;
    try {
        args = AppArgs::Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
        Log::Open(args.Log);
    } catch (const ArgumentError& e) {
        err << "Selvano: " << e.what() << std::endl;
        return BadCommandLine;
    } catch (const IoError& e) {
        err << "Selvano: --log: " << e.what() << std::endl;
        return BadCommandLine;
    }
    Log::Write(StartLine());
    FatalHandlers::Install();

    // The environment is fixed before the composition root starts threads
    // that spawn programs (the printer list): setenv under a running
    // posix_spawn is a race on the environment.
    if (args.Headless && !args.CheckPackages) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QSG_RENDER_LOOP", "basic", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
    }

    // Lives until the process ends; nothing is torn down.
    auto* services = new AppServices(args);
    AppServices::SetCurrent(services);

    if (args.CheckPackages) {
        for (const std::string& line : PackageReport::Lines(*services->Catalog())) out << line << '\n';
        out.flush();
        return 0;
    }
    return ui(args, argc, argv);
}

}  // namespace selvano
