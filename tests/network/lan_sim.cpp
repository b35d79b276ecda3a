// Runs job-number nodes on a simulated segment and prints what happened:
//   lan_sim [--seed N] [--nodes K] [--loss P] [--dup P] [--allocations N]
//           [--partition-ms MS] [--quiet]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/network/lan_simulation.h"

int main(int argc, char** argv) {
    selvano::LanSimulationOptions o;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (arg == "--seed") {
                o.Seed = std::stoull(value());
            } else if (arg == "--nodes") {
                o.Nodes = std::stoi(value());
            } else if (arg == "--loss") {
                o.Loss = std::stod(value());
            } else if (arg == "--dup") {
                o.Duplicate = std::stod(value());
            } else if (arg == "--allocations") {
                o.Allocations = std::stoi(value());
            } else if (arg == "--partition-ms") {
                o.PartitionMs = std::stoll(value());
            } else if (arg == "--quiet") {
                quiet = true;
            } else {
                std::cerr << "unknown option " << arg << "\n";
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << "bad value for " << arg << "\n";
            return 2;
        }
    }
    if (o.Nodes < 1 || o.Allocations < 0 || o.Loss < 0 || o.Loss > 1 || o.Duplicate < 0 || o.Duplicate > 1) {
        std::cerr << "out of range\n";
        return 2;
    }
    const auto r = selvano::RunLanSimulation(o, quiet ? nullptr : &std::cout);
    std::cout << "seed " << o.Seed << ", nodes " << o.Nodes << ", loss " << o.Loss << ", duplication " << o.Duplicate
              << (o.PartitionMs > 0 ? ", partition " + std::to_string(o.PartitionMs) + " ms" : "") << ": " << r << "\n";
    return r.Duplicates == 0 && r.Unfinished == 0 && r.Disagreements == 0 ? 0 : 1;
}
