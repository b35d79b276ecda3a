// Launches the program given as argument as the desk program launches the
// carrier, prints its process id and exits.
#include <iostream>

#include "app/host/carrier_launcher.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::cout << selvano::CarrierLauncher::Launch(argv[1], argv[2]) << std::endl;
    return 0;
}
