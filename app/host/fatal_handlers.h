#pragma once

#include <exception>
#include <string>

namespace selvano {

// The last-resort handlers of the desk program.
struct FatalHandlers {
    // A failure nothing caught, on any thread, is logged as
    // "YAKALANMAMIŞ HATA: " + kind, message and call stack, then the process
    // aborts. A failed background task nobody retrieved is logged as
    // "gözlenmemiş görev hatası: " + its text and the process goes on. A
    // crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE) is logged as "ÇÖKME: sinyal "
    // + number, name, address, thread and call stack, and still ends the
    // process by its signal.
    static void Install();

    // "<kind>: <message>" of the failure in flight plus the current call stack.
    static std::string UncaughtText(std::exception_ptr failure);
};

}  // namespace selvano
