#pragma once

#include <chrono>
#include <string>

namespace selvano {

// Bounds the program's end. Once armed (when the main window closes), the
// process ends by itself when the bound has passed, whatever still runs: a
// log line names the step the end was waiting on, then the process exits
// with the code set so far (0 unless set).
//
// Thread-safe; arming again keeps the first deadline.
struct ExitWatch {
    static void Arm(std::chrono::milliseconds bound);
    static void SetCode(int code);
    // What the end waits on now, for the log line.
    static void Stage(const std::string& what);
};

}  // namespace selvano
