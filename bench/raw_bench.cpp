// Raw decode of a generated 24 MP DNG through the shim and the binding,
// against LibRaw's own dcraw_emu with the same options on the same file in the
// same iteration; the ratio is reported as "x_dcraw_emu". Also the raw
// rendering of a half-size decode, by Par::Threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "core/imaging/par.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_render.h"
#include "tests/import/raw_test_support.h"

namespace selvano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 6000;
constexpr int kH = 4000;

// A smooth scene with sensor-like noise on an RGGB mosaic.
const std::string& Dng() {
    static test::TempDir dir;
    static const std::string path = [] {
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
        const std::string p = (dir / "bench24mp.dng").string();
        test::WriteDng(p, s);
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

// Arg: 1 half size (the import's default), 0 full size.
void BM_RawDecodeVsDcrawEmu(benchmark::State& state) {
    if (!Ready(state)) return;
    const bool half = state.range(0) != 0;
    const std::string& path = Dng();
    // The binding's options: camera white balance, 16 bits, sRGB curve, no
    // automatic brightening, clipped highlights, brightness 1, sRGB output.
    const std::string cmd = std::string("dcraw_emu -w -6 -g 2.4 12.92 -W -H 0 -b 1 -o 1") + (half ? " -h" : "") +
                            " -Z - '" + path + "' > /dev/null";
    if (std::system("command -v dcraw_emu > /dev/null") != 0) {
        state.SkipWithError("dcraw_emu missing (package libraw-bin)");
        return;
    }
    RawDecodeOptions options;
    options.HalfSize = half;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const auto decoded = LibRaw::Decode(path, options);
        benchmark::DoNotOptimize(decoded.first.Rgb16().data());
        const double a = MsSince(t0);
        t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("dcraw_emu failed");
            return;
        }
        const double b = MsSince(t0);
        ours += a;
        theirs += b;
        state.SetIterationTime(a / 1000.0);
    }
    state.counters["binding_ms"] = ours / static_cast<double>(state.iterations());
    state.counters["dcraw_emu_ms"] = theirs / static_cast<double>(state.iterations());
    state.counters["x_dcraw_emu"] = ours / theirs;
}
BENCHMARK(BM_RawDecodeVsDcrawEmu)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
