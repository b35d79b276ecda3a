#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "carrier/carrier_program.h"

int main(int argc, char** argv) {
    // Customers' photos and records in the archive are for the studio's
    // computers (owner and group), never for everyone.
    ::umask(007);
    std::vector<std::string> args(argv + 1, argv + argc);
    return selvano::CarrierProgram::Run(args, std::cout, std::cerr);
}
