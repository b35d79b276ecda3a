// Speed of the simulated LAN segment: simulated seconds per real second
// ("sim_s_per_s") for three nodes at 10 % loss and 10 % duplication, with
// 300 allocations and with none (heartbeats and full statuses only).

#include <benchmark/benchmark.h>

#include "tests/network/lan_simulation.h"

namespace selvano {
namespace {

void BM_LanSimulation(benchmark::State& state) {
    LanSimulationOptions o;
    o.Allocations = static_cast<int>(state.range(0));
    double simulated = 0;
    for (auto _ : state) {
        const LanSimulationResult r = RunLanSimulation(o);
        if (r.Duplicates != 0 || r.Unfinished != 0) state.SkipWithError("simulation went wrong");
        simulated += static_cast<double>(r.SimulatedMs) / 1000.0;
    }
    state.counters["sim_s_per_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LanSimulation)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
