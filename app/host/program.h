#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/host/app_args.h"

namespace selvano {

// The entry of the desk program.
//
// Main runs on the process's main thread: invariant formatting, the command
// line, the log and its start line, the last-resort handlers, the
// composition root (published as AppServices::Current), then one mode. The package report (--check-packages)
// needs no display; the two user-interface modes go to the runner, the only
// part of the program that starts the toolkit.
struct Program {
    // Runs the user interface (headless or desktop); its result is the exit
    // code. Gets the process arguments untouched.
    using UiRunner = std::function<int(const AppArgs& args, int argc, char** argv)>;

    static constexpr int BadCommandLine = 2;
    // Another desk program runs on the same settings folder, or its lock
    // cannot be taken.
    static constexpr int AlreadyRunning = 1;
    static constexpr const char* LockFileName = "masa.lock";

    // Takes the desk program's lock on the settings folder for the rest of
    // the process (not inherited by programs it starts). False with a
    // Turkish message when another desk program holds it and when it cannot
    // be taken: the folder cannot be made, masa.lock is no regular file,
    // belongs to another account, or cannot be opened for writing (a
    // read-only disk).
    static bool LockSettingsFolder(std::string& message);

    static int Main(int argc, char** argv, const UiRunner& ui, std::ostream& out, std::ostream& err);

    // Fixes the allocator's limits (Main does it first): blocks of 4 MiB and
    // more are mapped on their own and go back to the system when freed, and
    // free memory above 8 MiB at the top of a heap goes back at once. The
    // allocator's own limits grow as large blocks are freed, so a card's
    // decodes and model arenas would stay resident after they are freed.
    static void FixAllocatorLimits();

    // "Selvano <version> başlıyor; aot=True; <system> <kernel>"
    static std::string StartLine();
    // The four-part version: 0.3.1 is "0.3.1.0".
    static std::string Version();
};

}  // namespace selvano
