#pragma once

// Shared timing helpers of the benchmarks: every kernel is timed next to a
// memcpy of as many bytes as it reads plus writes, in the same run, on one
// thread and split over four, and the ratios are reported as "x_memcpy" and
// "x_memcpy4". The benchmark's argument is Par::Threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/imaging/par.h"

namespace selvano::bench {

using Clock = std::chrono::steady_clock;

// Median time of a few memcpy runs of the given size, in seconds; with
// threads > 1 the copy is split into that many parts copied at once.
inline double MemcpySeconds(std::size_t bytes, int threads = 1) {
    std::vector<std::uint8_t> src(bytes, 1), dst(bytes);
    auto copy = [&](std::size_t part) {
        const std::size_t from = bytes * part / threads, to = bytes * (part + 1) / threads;
        std::memcpy(dst.data() + from, src.data() + from, to - from);
    };
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        if (threads <= 1) {
            copy(0);
        } else {
            std::vector<std::thread> parts;
            for (int p = 1; p < threads; ++p) parts.emplace_back(copy, static_cast<std::size_t>(p));
            copy(0);
            for (auto& t : parts) t.join();
        }
        benchmark::DoNotOptimize(dst.data());
        runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Runs kernel under the state's thread budget and checks every result
// outside the timing; the result is dropped before the next run so each run
// starts from the same memory state.
template <typename Kernel, typename Check>
void RunAgainstMemcpy(benchmark::State& state, std::size_t bytes, Kernel&& kernel, Check&& check) {
    const double copy = MemcpySeconds(bytes);
    const double copy4 = MemcpySeconds(bytes, 4);
    Par::Threads = static_cast<int>(state.range(0));
    double total = 0;
    bool ok = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto result = kernel();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        ok = ok && check(result);
        result = {};
        state.ResumeTiming();
    }
    Par::Threads = 1;
    if (!ok) state.SkipWithError("result failed its check");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / copy;
    state.counters["memcpy4_ms"] = copy4 * 1e3;
    state.counters["x_memcpy4"] = total / static_cast<double>(state.iterations()) / copy4;
}

}  // namespace selvano::bench
