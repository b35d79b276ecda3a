#include "app/host/program.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sys/utsname.h>

#include <clocale>
#include <locale>
#include <memory>

#include "app/host/app_services.h"
#include "app/host/fatal_handlers.h"
#include "app/host/package_report.h"
#include "app/services/log.h"
#include "archive/atomic_file.h"
#include "archive/selvano_paths.h"
#include "core/base/errors.h"
#include "core/base/regular_file.h"
#include "core/base/system_text.h"

#ifndef SELVANO_VERSION
#define SELVANO_VERSION "0.0.0.0"
#endif

namespace selvano {

std::string Program::Version() { return SELVANO_VERSION; }

bool Program::LockSettingsFolder(std::string& message) {
    const std::string dir = SelvanoPaths::Dir();
    const std::string path = dir + "/" + LockFileName;
    // Without the lock a second desk program could sweep this one's files:
    // a lock that cannot be taken stops the start like a lock that is held.
    const auto refuse = [&](const std::string& reason) {
        message = "Selvano ayar klasörünü kilitleyemedi (" + path + ": " + reason +
                  "); kilitsiz çalışırsa aynı klasörde iki Selvano birbirinin dosyalarını bozabilir, bu kopya "
                  "kapanıyor.";
        return false;
    };
    try {
        AtomicFile::CreatePrivateFolders(dir);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    // Non-blocking: a FIFO in its place must not hold the start.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        return refuse(error == EISDIR ? "bir klasör, kilit dosyası olamaz" : SystemText::Turkish(std::strerror(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(RegularFile::NotRegularText);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse("başka bir hesabın dosyası (kullanıcı no " + std::to_string(st.st_uid) + ")");
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            message = "Selvano bu ayar klasöründe zaten çalışıyor (" + dir +
                      "); aynı klasörde ikinci bir Selvano açılamaz, bu kopya kapanıyor.";
            return false;
        }
        return refuse(SystemText::Turkish(std::strerror(error)));
    }
    // Held until the process ends.
    return true;
}

std::string Program::StartLine() {
    utsname u{};
    std::string system = "Linux";
    if (::uname(&u) == 0) system = std::string(u.sysname) + " " + u.release + " " + u.version;
    return "Selvano " + Version() + " başlıyor; aot=True; " + system;
}

void Program::FixAllocatorLimits() {
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

int Program::Main(int argc, char** argv, const UiRunner& ui, std::ostream& out, std::ostream& err) {
    FixAllocatorLimits();
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    // What the program writes outside its private settings folder (the
    // archive, output files, the log) is for the studio's computers, owner
    // and group, never for everyone.
    ::umask(007);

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

    // One desk program per settings folder: a second one would sweep the
    // first one's half-written files and list its running job as unfinished.
    // The package report takes no lock: it only reads.
    if (!args.CheckPackages) {
        std::string message;
        if (!LockSettingsFolder(message)) {
            Log::Write(message);
            err << "Selvano: " << message << std::endl;
            return AlreadyRunning;
        }
    }

    // Lives until the process ends; nothing is torn down.
    AppServices::Startup startup;
    startup.ReadOnly = args.CheckPackages;
    auto* services = new AppServices(args, std::move(startup));
    AppServices::SetCurrent(services);

    if (args.CheckPackages) {
        for (const std::string& line : PackageReport::Lines(*services->Catalog())) out << line << '\n';
        out.flush();
        return 0;
    }
    return ui(args, argc, argv);
}

}  // namespace selvano
