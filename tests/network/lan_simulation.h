#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace selvano {

struct LanSimulationOptions {
    std::uint64_t Seed = 1;
    int Nodes = 3;
    int Allocations = 300;  // spread round-robin over the nodes
    double Loss = 0.1;
    double Duplicate = 0.1;
    std::int64_t MinDelayMs = 1;
    std::int64_t MaxDelayMs = 40;
    // Chance that a copy is held up longer, up to LongDelayMaxMs (past the
    // claim wait when that is above 150).
    double LongDelay = 0;
    std::int64_t LongDelayMaxMs = 0;
    std::int64_t SpacingMs = 50;  // mean gap between two requests
    // Partitions, one after another from the first request on, each lasting
    // PartitionMs. With two groups node 0 is cut off from the others;
    // with more, node i is in group i % PartitionGroups.
    std::int64_t PartitionMs = 0;
    int Partitions = 1;
    int PartitionGroups = 2;
    // Computers that crash at random moments while requests come in and
    // restart 0.5 to 3 s later on the table as last saved. Jobs waiting for a
    // number then fall back; jobs holding one commit it on the restarted node.
    int Restarts = 0;
    bool RestartSameComputer = false;  // all of them on one computer
    bool RestartAfterHeal = false;     // and one more right after each heal
    // Before each restart the computer's clock steps back this much.
    std::int64_t StepBackMs = 0;
    // Each computer's clock is off by -X, 0 or +X. Beyond half the packet
    // window (pairs then disagree by more than it) the clocks are set right
    // once the requests are over, as the operator would after the warning.
    std::int64_t ClockOffsetMs = 0;
    // One computer's table cannot be saved for this long, from a random
    // moment while requests come in.
    std::int64_t StoreFailMs = 0;
    double ReleaseShare = 0;         // jobs released (cancelled) instead of committed
    std::int64_t CommitDelayMs = 0;  // commits and releases come up to this long after the number
    std::int64_t GiveUpMs = 10'000;  // the desk cancels a request running this long
    std::string Week = "2651";
};

struct LanSimulationResult {
    int Allocated = 0;   // requests that ended with a number
    int Fallbacks = 0;   // requests that ended with a failure (given up included)
    int GivenUp = 0;     // requests cancelled after the give-up time
    int Unfinished = 0;  // requests still running at the end
    int Released = 0;
    int CommitFailures = 0;  // commits or releases refused (a retried failed save is no failure)
    int SaveRetries = 0;     // commits or releases retried after a failed save
    int Temporary = 0;       // numbers handed out as temporary
    int TemporaryLeft = 0;   // own rows still temporary at the end
    int Renumberings = 0;    // Renumbered events
    int RenumberFailures = 0;
    int Duplicates = 0;     // jobs whose final number another job also holds
    int Disagreements = 0;  // rows on which the nodes' tables differ at the end
    int Warnings = 0;
    int ClockWarnings = 0;
    int Restarts = 0;
    std::int64_t Stale = 0;
    std::int64_t Replayed = 0;
    std::int64_t SimulatedMs = 0;
    std::int64_t Delivered = 0;
    std::int64_t Dropped = 0;

    bool Sound() const {
        return Duplicates == 0 && Unfinished == 0 && Disagreements == 0 && CommitFailures == 0 && TemporaryLeft == 0 &&
               RenumberFailures == 0;
    }
    LanSimulationResult& operator+=(const LanSimulationResult& r);
};

// Runs the nodes on a simulated segment; every number won is committed or
// released, at once or later. With a trace, prints one line per allocation,
// fallback, renumbering, restart and clock step. Deterministic for a given
// seed.
LanSimulationResult RunLanSimulation(const LanSimulationOptions& options, std::ostream* trace = nullptr);

std::ostream& operator<<(std::ostream& out, const LanSimulationResult& r);

// The adversarial scenarios the node must get through, by name.
struct LanScenario {
    std::string Name;
    std::string What;
    LanSimulationOptions Options;  // Seed and the drawn values are set per seed
};
const std::vector<LanScenario>& LanScenarios();
// The scenario's options for one seed: 3 to 8 computers, 10 to 30 % loss
// and as much duplication, drawn from the seed.
LanSimulationOptions ScenarioRun(const LanScenario& scenario, std::uint64_t seed);

}  // namespace selvano
