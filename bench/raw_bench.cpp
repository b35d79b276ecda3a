// Raw decode of a generated 24 MP DNG through the shim and the binding,
// against LibRaw's own dcraw_emu with the same options on the same file in the
// same iteration, each in a process of its own; the ratios are reported as
// "x_dcraw_emu" (time) and "x_peak" (peak resident memory). Also the raw
// rendering of a half-size decode, by Par::Threads.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/imaging/par.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_render.h"
#include "tests/import/raw_test_support.h"

namespace selvano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 6000;
constexpr int kH = 4000;

// A smooth scene with sensor-like noise on an RGGB mosaic, written by a
// child process: the mosaic never counts in this process's peak memory, which
// the decoding children measured below would inherit.
const std::string& Dng() {
    static test::TempDir dir;
    static const std::string path = [] {
        const std::string p = (dir / "bench24mp.dng").string();
        const pid_t pid = fork();
        if (pid == 0) {
            test::DngSpec s;
            s.Width = kW;
            s.Height = kH;
            s.Mosaic.resize(static_cast<std::size_t>(kW) * kH);
            std::mt19937 rng(5);
            std::normal_distribution<float> noise(0.0f, 300.0f);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const float fx = static_cast<float>(x) / kW, fy = static_cast<float>(y) / kH;
                    const int c = (y % 2) + (x % 2);  // 0 red, 1 green, 2 blue
                    const float level = 6000 + 30000 * (c == 0 ? fx : c == 1 ? 0.5f + 0.3f * fy : 1 - fx * fy);
                    s.Mosaic[static_cast<std::size_t>(y) * kW + x] =
                        static_cast<std::uint16_t>(std::clamp(level + noise(rng), 0.0f, 65535.0f));
                }
            }
            test::WriteDng(p, s);
            _exit(0);
        }
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        return p;
    }();
    return path;
}

bool Ready(benchmark::State& state) {
    setenv("SELVANO_NATIVE", SELVANO_SHIM_DIR, 0);
    if (!LibRaw::IsAvailable()) {
        state.SkipWithError("raw shim not found");
        return false;
    }
    return true;
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs a program to its end with its output thrown away; its wall time and
// peak resident memory.
struct ChildRun {
    double Ms = 0;
    double CpuMs = 0;  // user and system
    double PeakMib = 0;
    bool Ok = false;
};

ChildRun RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.Ms = MsSince(t0);
            run.PeakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
            auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
            run.CpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
            run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The 24 MP DNG decoded in a process of its own, side by side with LibRaw's
// dcraw_emu with the same options on the same file, in time and in peak
// resident memory (x_dcraw_emu, x_peak). Arg 0: 1 half size (the import's
// default), 0 full size. Arg 1: 0 the binding's decode, 1 the source import
// (one read of the file, its hash and the decode; no rendering), 2 the
// shim's one-call decode with a copy of LibRaw's memory image, for
// comparison.
void BM_RawDecodeVsDcrawEmu(benchmark::State& state) {
    if (!Ready(state)) return;
    const bool half = state.range(0) != 0;
    const std::string& path = Dng();
    if (std::system("command -v dcraw_emu > /dev/null") != 0) {
        state.SkipWithError("dcraw_emu missing (package libraw-bin)");
        return;
    }
    // The binding's options: camera white balance, 16 bits, sRGB curve, no
    // automatic brightening, clipped highlights, brightness 1, sRGB output.
    std::vector<std::string> theirs = {"dcraw_emu", "-w", "-6", "-g", "2.4", "12.92", "-W", "-H", "0", "-b", "1", "-o", "1"};
    if (half) theirs.push_back("-h");
    for (const char* a : {"-Z", "-"}) theirs.push_back(a);
    theirs.push_back(path);
    std::vector<std::string> ours = {SELVANO_DECODE_ONCE, path, half ? "1" : "0"};
    if (state.range(1) == 1) ours.push_back("import");
    if (state.range(1) == 2) ours.push_back("process");

    double oursMs = 0, theirsMs = 0, oursCpu = 0, theirsCpu = 0, oursPeak = 0, theirsPeak = 0;
    double oursBest = 1e300, theirsBest = 1e300;
    bool first = true;
    for (auto _ : state) {
        // Alternating the order evens out drift on a shared machine.
        const ChildRun a = first ? RunChild(ours) : RunChild(theirs);
        const ChildRun b = first ? RunChild(theirs) : RunChild(ours);
        const ChildRun& o = first ? a : b;
        const ChildRun& t = first ? b : a;
        first = !first;
        if (!o.Ok || !t.Ok) {
            state.SkipWithError(o.Ok ? "dcraw_emu failed" : "raw_decode_once failed");
            return;
        }
        oursMs += o.Ms;
        theirsMs += t.Ms;
        oursCpu += o.CpuMs;
        theirsCpu += t.CpuMs;
        oursBest = std::min(oursBest, o.Ms);
        theirsBest = std::min(theirsBest, t.Ms);
        oursPeak = std::max(oursPeak, o.PeakMib);
        theirsPeak = std::max(theirsPeak, t.PeakMib);
        state.SetIterationTime(o.Ms / 1000.0);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursMs / n;
    state.counters["dcraw_emu_ms"] = theirsMs / n;
    state.counters["x_dcraw_emu"] = oursMs / theirsMs;
    // Less exposed to other load on the machine: the fastest runs, and CPU time.
    state.counters["x_dcraw_emu_best"] = oursBest / theirsBest;
    state.counters["x_dcraw_emu_cpu"] = oursCpu / theirsCpu;
    state.counters["ours_peak_mib"] = oursPeak;
    state.counters["dcraw_emu_peak_mib"] = theirsPeak;
    state.counters["x_peak"] = oursPeak / theirsPeak;
}
BENCHMARK(BM_RawDecodeVsDcrawEmu)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The rendering of a half-size decode (3000 x 2000), with a gain map.
void BM_RawRender(benchmark::State& state) {
    if (!Ready(state)) return;
    RawDecodeOptions options;
    const RawDecode d = LibRaw::DecodeSamples(Dng(), options);
    DngRenderTags tags;
    tags.BaselineExposure = 0.3;
    tags.GainMap = GainTableMap{2, 2, 1, 1, 0, 0, 2, {0.25f, 0.5f, 0.25f, 0, 0}, {1, 1.2f, 1, 1.1f, 0.9f, 1, 1, 1.3f}};
    const int saved = Par::Threads.load();
    Par::Threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PixelVector<std::uint16_t> px = d.Samples;
        state.ResumeTiming();
        benchmark::DoNotOptimize(RawRender::Apply(px, d.Width, d.Height, tags, 0));
    }
    Par::Threads = saved;
}
BENCHMARK(BM_RawRender)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
