#pragma once

#include <exception>
#include <string>

namespace selvano {

// The two last-resort handlers of the desk program.
struct FatalHandlers {
    // A failure nothing caught, on any thread, is logged as
    // "YAKALANMAMIŞ HATA: " + kind, message and call stack, then the process
    // aborts. A failed background task nobody retrieved is logged as
    // "gözlenmemiş görev hatası: " + its text and the process goes on.
    static void Install();

    // "<kind>: <message>" of the failure in flight plus the current call stack.
    static std::string UncaughtText(std::exception_ptr failure);
};

}  // namespace selvano
