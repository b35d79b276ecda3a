#include "app/host/carrier_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/base/errors.h"

extern char** environ;

namespace selvano {

namespace {

// Whole reads of a small message; false at end of file.
bool ReadExact(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void Child(const char* program, const char* workDir, char* const* argv, int report) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int err = 0;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) err = errno;
    if (!err && ::chdir(workDir) != 0) err = errno;
    // Descriptors the desk program left inheritable stay with it.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
    if (!err) {
        ::execve(program, argv, environ);
        err = errno;
    }
    WriteAll(report, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

pid_t CarrierLauncher::Launch(const std::string& program, const std::string& workDir) {
    // Everything the child needs is prepared before the fork.
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw IoError(std::string("süreç başlatılamadı: ") + std::strerror(errno));

    const pid_t carrier = ::fork();
    if (carrier < 0) {
        const int err = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw IoError(std::string("süreç başlatılamadı: ") + std::strerror(err));
    }
    if (carrier == 0) {
        ::close(pipe[0]);
        ::setsid();
        Child(program.c_str(), workDir.c_str(), argv, pipe[1]);
    }
    ::close(pipe[1]);
    int err = 0;
    // End of file means the exec succeeded: the pipe closes with it.
    const bool failed = ReadExact(pipe[0], &err, sizeof err);
    ::close(pipe[0]);
    if (failed) {
        while (::waitpid(carrier, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw IoError(program + ": " + std::strerror(err));
    }
    // Reaps the carrier should it end while this program runs; once this
    // program has ended, the carrier belongs to the system's reaper.
    std::thread([carrier] {
        while (::waitpid(carrier, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return carrier;
}

std::string CarrierLauncher::OwnFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec).string() : self.parent_path().string();
}

}  // namespace selvano
