// Runs job-number nodes on a simulated segment and prints what happened:
//   lan_sim [--seed N] [--nodes K] [--loss P] [--dup P] [--allocations N]
//           [--partition-ms MS] [--quiet]
//   lan_sim --scenario NAME|all [--seeds FIRST-LAST] [--quiet]
// A scenario runs once per seed with 3 to 8 computers and 10 to 30 % loss
// and duplication drawn from the seed, and ends with its totals. The exit
// status is 1 when any run handed out a number twice or ended unsound.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/network/lan_simulation.h"

namespace {

// Runs the scenarios that match the name, or all of them for "all", over the seeds first to last,
// both included. It returns 0 when every run was sound, 1 when one was not and 2 when no scenario
// has the name. The options come from ScenarioRun alone, so a seed reported as unsound can be
// repeated with its trace by giving it as a range of one, such as 17-17.
int Sweep(const std::string& name, std::uint64_t first, std::uint64_t last, bool quiet) {
    bool found = false;
    bool sound = true;
    for (const auto& scenario : selvano::LanScenarios()) {
        if (name != "all" && name != scenario.Name) continue;
        found = true;
        selvano::LanSimulationResult total;
        int unsound = 0;
        for (std::uint64_t seed = first; seed <= last; ++seed) {
            const auto o = selvano::ScenarioRun(scenario, seed);
            // One seed alone is traced.
            const auto r = selvano::RunLanSimulation(o, !quiet && first == last ? &std::cout : nullptr);
            total += r;
            if (!r.Sound()) ++unsound;
            // An unsound run is printed even under --quiet, since its seed is what is needed to
            // repeat it.
            if (!quiet || !r.Sound()) {
                std::cout << scenario.Name << " seed " << seed << ", nodes " << o.Nodes << ", loss " << o.Loss
                          << ", duplication " << o.Duplicate << ": " << r << "\n";
            }
        }
        std::cout << "scenario " << scenario.Name << " (" << scenario.What << "): seeds " << first << "-" << last
                  << ", " << last - first + 1 << " runs, " << unsound << " unsound; " << total << "\n";
        sound = sound && unsound == 0;
    }
    if (!found) {
        std::cerr << "unknown scenario " << name << "\n";
        return 2;
    }
    return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    selvano::LanSimulationOptions o;
    bool quiet = false;
    std::string scenario;
    std::uint64_t first = 1, last = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i itself, so the loop steps over the value and doesn't read it as an option. A
        // missing value ends the program with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        // The std::sto functions throw on text that is no number and on overflow; both end below
        // in status 2.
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
            } else if (arg == "--scenario") {
                scenario = value();
            } else if (arg == "--seeds") {
                const std::string range = value();
                const auto dash = range.find('-');
                // For "5-20" dash is 1, which gives 5 and 20. Without a dash, find returns npos,
                // substr then takes the whole text, and last equals first, so that one seed is
                // also traced.
                first = std::stoull(range.substr(0, dash));
                last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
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
    if (!scenario.empty()) {
        // Sweep relies on this order: with first above last it would run no seed, and its count
        // last - first + 1 would wrap around.
        if (first > last) {
            std::cerr << "out of range\n";
            return 2;
        }
        return Sweep(scenario, first, last, quiet);
    }
    // At least one node is needed because the simulation deals jobs and picks crashing computers
    // modulo the number of nodes. Loss and duplication are shares from 0 to 1.
    if (o.Nodes < 1 || o.Allocations < 0 || o.Loss < 0 || o.Loss > 1 || o.Duplicate < 0 || o.Duplicate > 1) {
        std::cerr << "out of range\n";
        return 2;
    }
    const auto r = selvano::RunLanSimulation(o, quiet ? nullptr : &std::cout);
    std::cout << "seed " << o.Seed << ", nodes " << o.Nodes << ", loss " << o.Loss << ", duplication " << o.Duplicate
              << (o.PartitionMs > 0 ? ", partition " + std::to_string(o.PartitionMs) + " ms" : "") << ": " << r << "\n";
    return r.Sound() ? 0 : 1;
}
