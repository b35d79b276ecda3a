#pragma once

#include "app/host/app_args.h"

namespace selvano {

// The user-interface modes of the desk program, the one part of the host that
// starts Qt. Runs on the main thread after the composition root is built.
struct UiMode {
    // --headless: the offscreen platform with the software scene graph
    // (process entry has set the environment);
    // otherwise the desktop platform, refused with a message when there is no
    // display. Returns the process exit code.
    static int Run(const AppArgs& args, int argc, char** argv);
};

}  // namespace selvano
