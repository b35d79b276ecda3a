#include "app/host/fatal_handlers.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "app/host/task.h"
#include "app/services/log.h"

namespace selvano {

namespace {

std::string CallStack() {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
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
    std::abort();
}

}  // namespace

std::string FatalHandlers::UncaughtText(std::exception_ptr failure) {
    const std::string what = failure ? TaskFailures::Describe(failure) : std::string("std::terminate");
    return what + CallStack();
}

void FatalHandlers::Install() {
    std::set_terminate(OnTerminate);
    TaskFailures::SetUnobservedHandler([](std::exception_ptr failure) {
        Log::Write("gözlenmemiş görev hatası: " + TaskFailures::Describe(failure));
    });
}

}  // namespace selvano
