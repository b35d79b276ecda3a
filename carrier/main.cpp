#include <iostream>
#include <string>
#include <vector>

#include "carrier/carrier_program.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return selvano::CarrierProgram::Run(args, std::cout, std::cerr);
}
