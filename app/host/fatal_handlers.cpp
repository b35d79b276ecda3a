/*
 * Brings uncaught exceptions, fatal signals and unobserved task failures to the log. Install
 * registers a handler for each kind; the terminate and task handlers build ordinary strings, while
 * the signal path fills a fixed buffer and writes it with plain system calls, since the heap may
 * be unusable in a crash. The terminate and signal paths end the process; the task handler logs
 * and returns.
 */
#include "app/host/fatal_handlers.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/host/task.h"
#include "app/services/log.h"

namespace selvano {

namespace {

std::string CallStack() {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    // backtrace_symbols returns one malloc block holding the array and its strings, so a single
    // free releases it; a null result leaves the stack text empty.
    std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
    std::string text;
    for (int i = 0; names && i < n; ++i) {
        text += "\n   at ";
        text += names.get()[i];
    }
    return text;
}

[[noreturn]] void OnTerminate() {
    const std::exception_ptr failure = std::current_exception();
    Log::Write("YAKALANMAMIŞ HATA: " + FatalHandlers::UncaughtText(failure));
    // abort raises SIGABRT, which is not among kFatalSignals, so no crash line follows this one.
    std::abort();
}

// Text built without allocating, for the signal handler.
struct SignalText {
    char Bytes[512];
    std::size_t Size = 0;

    void Add(const char* text) {
        for (; *text && Size < sizeof Bytes; ++text) Bytes[Size++] = *text;
    }
    // Digits come out lowest first and are copied backwards: 1234 in base 10 with width 7 gives 4,
    // 3, 2, 1, then three spaces of padding and "1234". The 24 places hold any 64-bit value in the
    // bases used here, 10 and 16.
    void Add(unsigned long long value, unsigned base, int width = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value > 0 && n < 24);
        for (int pad = n; pad < width && Size < sizeof Bytes; ++pad) Add(" ");
        while (n > 0 && Size < sizeof Bytes) Bytes[Size++] = digits[--n];
    }
};

void WriteAll(int fd, const char* p, std::size_t left) {
    while (fd >= 0 && left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        default: return "?";
    }
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Only system calls from here: the log line with the signal, the address and
// the thread, then the call stack, to the log and to standard error; the
// signal then ends the process as it would have.
void OnFatalSignal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    char thread[17] = {};
    ::prctl(PR_GET_NAME, thread, 0, 0, 0);
    SignalText text;
    text.Add("[");
    const std::int64_t ms = Log::ElapsedMs();
    text.Add(static_cast<unsigned long long>(ms < 0 ? 0 : ms), 10, 7);
    text.Add(" ms] ÇÖKME: sinyal ");
    text.Add(static_cast<unsigned long long>(sig), 10);
    text.Add(" (");
    text.Add(SignalName(sig));
    text.Add("), adres 0x");
    text.Add(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
    text.Add(", iş parçacığı ");
    text.Add(thread);
    text.Add("\n");
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    for (const int fd : {Log::Descriptor(), STDERR_FILENO}) {
        WriteAll(fd, text.Bytes, text.Size);
        ::backtrace_symbols_fd(frames, n, fd);
    }
    errno = saved;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

std::string FatalHandlers::UncaughtText(std::exception_ptr failure) {
    const std::string what = failure ? TaskFailures::Describe(failure) : std::string("std::terminate");
    return what + CallStack();
}

void FatalHandlers::Install() {
    std::set_terminate(OnTerminate);
    // backtrace loads its unwinder on first use, which a signal handler must
    // not do.
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    // SA_RESETHAND puts the default action back before the handler runs, so the same signal raised
    // by a fault inside it ends the process instead of recursing. SA_NODEFER leaves the signal
    // unblocked, so the closing raise takes effect at once.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
    TaskFailures::SetUnobservedHandler([](std::exception_ptr failure) {
        Log::Write("gözlenmemiş görev hatası: " + TaskFailures::Describe(failure));
    });
}

}  // namespace selvano
