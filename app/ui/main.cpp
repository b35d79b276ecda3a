#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/host/program.h"
#include "app/ui/ui_mode.h"

int main(int argc, char** argv) {
    const int code = selvano::Program::Main(argc, argv, selvano::UiMode::Run, std::cout, std::cerr);
    // Background start-up work is abandoned, never waited for or torn down.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}
