// Display bitmaps and card pictures from camera-size images. Each benchmark
// also times a memcpy of as many bytes as it reads plus writes, in the same
// run, on one thread and on four, and reports the ratios as "x_memcpy" and
// "x_memcpy4". The argument is Par::Threads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "app/services/bitmaps.h"
#include "bench/bench_support.h"
#include "core/imaging/par.h"

namespace selvano {
namespace {


constexpr int kCamW = 6000;
constexpr int kCamH = 4000;

template <typename T>
PixelVector<T> Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    PixelVector<T> v(n);
    for (auto& x : v) x = static_cast<T>(rng());
    return v;
}

const SourceImage& Camera8() {
    static const SourceImage img(kCamW, kCamH, Noise<std::uint8_t>(std::size_t(kCamW) * kCamH * 4, 1));
    return img;
}

const SourceImage& Camera16() {
    static const SourceImage img(kCamW, kCamH, Noise<std::uint16_t>(std::size_t(kCamW) * kCamH * 3, 2));
    return img;
}

template <typename Kernel>
void Run(benchmark::State& state, std::size_t bytes, int wantWidth, Kernel&& kernel) {
    bench::RunAgainstMemcpy(state, bytes, kernel, [&](const ScaledBitmap& out) { return out.Image.Width == wantWidth; });
}

void BM_FromSource8(benchmark::State& state) {
    const auto& src = Camera8();
    Run(state, src.Rgba8().size() + 2000u * 1333 * 4, 2000, [&] { return Bitmaps::FromSource(src, 2400); });
}

void BM_FromSource16(benchmark::State& state) {
    const auto& src = Camera16();
    Run(state, src.Rgb16().size_bytes() + 2000u * 1333 * 4, 2000,
        [&] { return Bitmaps::FromSource(src, 2400); });
}

void BM_FromMaster(benchmark::State& state) {
    static const Rgb master = [] {
        Rgb m(2400, 3000);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0, 1);
        for (auto* p : {&m.R, &m.G, &m.B})
            for (auto& v : *p) v = u(rng);
        return m;
    }();
    static const std::vector<float> alpha(std::size_t(2400) * 3000, 0.75f);
    Run(state, 4 * alpha.size() * sizeof(float) + 800u * 1000 * 4, 800,
        [&] { return Bitmaps::FromMaster(master, alpha, 1000, {1, 1, 1}); });
}

// The card picture of a frame from its 2000 x 1333 display image.
void BM_CardPicture(benchmark::State& state) {
    static const Bitmap display = Bitmaps::FromSource(Camera8(), 2400).Image;
    bench::RunAgainstMemcpy(state, display.Pixels.size() + 200u * 133 * 4,
                            [&] { return Bitmaps::Thumb(display, 220); },
                            [](const Bitmap& out) { return out.Width == 200 && out.Height == 133; });
}

void ThreadArgs(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(4)->Arg(8); }

#define SELVANO_BENCH(fn) BENCHMARK(fn)->Apply(ThreadArgs)->Unit(benchmark::kMillisecond)->UseRealTime()

SELVANO_BENCH(BM_FromSource8);
SELVANO_BENCH(BM_FromSource16);
SELVANO_BENCH(BM_FromMaster);
SELVANO_BENCH(BM_CardPicture);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
