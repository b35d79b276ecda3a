#pragma once

#include <sys/types.h>

#include <string>

namespace selvano {

// Starts the archive carrier so that it outlives the desk program.
//
// Stateless and thread-safe. The carrier runs in a session of its own, in
// the given folder, without arguments and without a shell, its standard
// streams on /dev/null (the desk program's own may be a pipe that closes)
// and no other descriptor of this program. A detached thread reaps it when
// it ends before this program, so it never stays behind as a zombie.
struct CarrierLauncher {
    static constexpr const char* ProgramName = "selvano-tasiyici";

    // The carrier's process id. Throws IoError with the system's message when
    // it cannot be started (missing, not executable, no processes left).
    static pid_t Launch(const std::string& program, const std::string& workDir);

    // The folder of the running program's own file.
    static std::string OwnFolder();
};

}  // namespace selvano
