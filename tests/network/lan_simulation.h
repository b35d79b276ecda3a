#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace selvano {

struct LanSimulationOptions {
    std::uint64_t Seed = 1;
    int Nodes = 3;
    int Allocations = 300;  // spread round-robin over the nodes
    double Loss = 0.1;
    double Duplicate = 0.1;
    std::int64_t MinDelayMs = 1;
    std::int64_t MaxDelayMs = 40;
    std::int64_t SpacingMs = 50;  // mean gap between two requests
    // When set, node 0 is cut off from the others for this long from the
    // first request on.
    std::int64_t PartitionMs = 0;
    std::string Week = "2651";
};

struct LanSimulationResult {
    int Allocated = 0;   // requests that ended with a number
    int Fallbacks = 0;   // requests that ended with a failure
    int Unfinished = 0;  // requests still running at the end
    int CommitFailures = 0;
    int Temporary = 0;      // numbers handed out as temporary
    int TemporaryLeft = 0;  // own rows still temporary at the end
    int Renumberings = 0;   // Renumbered events
    int Duplicates = 0;     // jobs whose final number another job also holds
    int Disagreements = 0;  // rows on which the nodes' tables differ at the end
    int Warnings = 0;
    std::int64_t SimulatedMs = 0;
    std::int64_t Delivered = 0;
    std::int64_t Dropped = 0;
};

// Runs the nodes on a simulated segment and commits every number as soon as
// it is won. With a trace, prints one line per allocation, fallback and
// renumbering. Deterministic for a given seed.
LanSimulationResult RunLanSimulation(const LanSimulationOptions& options, std::ostream* trace = nullptr);

std::ostream& operator<<(std::ostream& out, const LanSimulationResult& r);

}  // namespace selvano
