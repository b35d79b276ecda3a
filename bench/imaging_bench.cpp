// Hot kernels of the image core at camera sizes. Each benchmark also times a
// memcpy of as many bytes as the kernel reads plus writes, in the same run, and
// reports the ratio as "x_memcpy" (and over a 4-thread memcpy as "x_memcpy4").
// The argument is Par::Threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "core/imaging/affine.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "core/imaging/source_image.h"
#include "core/imaging/warp.h"

namespace selvano {
namespace {

using bench::Clock;

constexpr int kCamW = 6000;
constexpr int kCamH = 4000;
constexpr int kMapW = 2000;
constexpr int kMapH = 2600;

// Uniform noise from 0 to maxValue inclusive, repeatable for a given seed. maxValue must stay
// below the largest unsigned value, or the + 1 wraps to a modulo by zero.
template <typename T>
PixelVector<T> Noise(std::size_t n, unsigned maxValue, unsigned seed) {
    std::mt19937 rng(seed);
    PixelVector<T> v(n);
    for (auto& x : v) x = static_cast<T>(rng() % (maxValue + 1));
    return v;
}

// 6000 x 4000 pixels with four 8-bit channels, 96 MB, built on the first call and shared by the
// benchmarks.
const SourceImage& Camera8() {
    static const SourceImage img(kCamW, kCamH, Noise<std::uint8_t>(std::size_t(kCamW) * kCamH * 4, 255, 1));
    return img;
}

// Three 16-bit channels without alpha: 72 million samples, 144 MB.
const SourceImage& Camera16() {
    static const SourceImage img(kCamW, kCamH, Noise<std::uint16_t>(std::size_t(kCamW) * kCamH * 3, 65535, 2));
    return img;
}

// A smooth float map with some texture, like an alpha matte or an image plane.
FloatMap SmoothMap(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(0.0f, 0.05f);
    FloatMap m(std::size_t(kMapW) * kMapH);
    for (int y = 0; y < kMapH; ++y) {
        for (int x = 0; x < kMapW; ++x) {
            float dx = (x - kMapW / 2) / float(kMapW), dy = (y - kMapH / 2) / float(kMapH);
            // The centre gives 1.2 and clamps to 1, the middle of the left edge gives 0.2 plus
            // jitter, and the corners give about -0.8 and clamp to 0. The map therefore has solid,
            // soft and empty areas.
            m[std::size_t(y) * kMapW + x] = std::clamp(1.2f - 4 * (dx * dx + dy * dy) + jitter(rng), 0.0f, 1.0f);
        }
    }
    return m;
}

const Rgb& Guide() {
    // Each channel gets its own seed, so the planes share a shape but differ in texture.
    static const Rgb rgb = [] {
        Rgb g(kMapW, kMapH);
        g.R = SmoothMap(3);
        g.G = SmoothMap(4);
        g.B = SmoothMap(5);
        return g;
    }();
    return rgb;
}

const FloatMap& Alpha() {
    static const FloatMap a = SmoothMap(6);
    return a;
}

// Runs kernel under the state's thread budget, then checks its result.
template <typename Kernel, typename Check>
void Run(benchmark::State& state, std::size_t bytesRead, std::size_t bytesWritten, Kernel&& kernel,
         Check&& check) {
    // Reads and writes are added because the reference memcpy is sized by their sum.
    bench::RunAgainstMemcpy(state, bytesRead + bytesWritten, kernel, check);
}

// Three float planes, 12 bytes per pixel: 1600 x 1067 comes to 20,486,400 bytes.
std::size_t RgbBytes(int w, int h) { return std::size_t(w) * h * 3 * sizeof(float); }
std::size_t MapBytes() { return std::size_t(kMapW) * kMapH * sizeof(float); }

void BM_Downscale8(benchmark::State& state) {
    const auto& src = Camera8();
    // The long side goes from 6000 to 1600, so the short side is 4000 * 1600 / 6000 = 1066.7,
    // rounded to 1067. The check relies on that rounding.
    Run(state, src.Rgba8().size(), RgbBytes(1600, 1067), [&] { return src.Downscale(1600); },
        [](const Rgb& r) { return r.Width == 1600 && r.Height == 1067; });
}

void BM_Downscale16(benchmark::State& state) {
    const auto& src = Camera16();
    // size_bytes() counts two bytes per sample, where the 8-bit variant can use the plain element
    // count.
    Run(state, src.Rgb16().size_bytes(), RgbBytes(1600, 1067), [&] { return src.Downscale(1600); },
        [](const Rgb& r) { return r.Width == 1600 && r.Height == 1067; });
}

void BM_RotateQuarter8(benchmark::State& state) {
    const auto& src = Camera8();
    // A quarter turn keeps the byte count and swaps the sides, which is what the check looks at.
    Run(state, src.Rgba8().size(), src.Rgba8().size(), [&] { return src.RotateQuarter(1); },
        [](const SourceImage& r) { return r.Width() == kCamH && r.Height() == kCamW; });
}

void BM_RotateQuarter16(benchmark::State& state) {
    const auto& src = Camera16();
    Run(state, src.Rgb16().size_bytes(), src.Rgb16().size_bytes(), [&] { return src.RotateQuarter(1); },
        [](const SourceImage& r) { return r.Width() == kCamH && r.Height() == kCamW; });
}

void BM_BoxReduce2(benchmark::State& state) {
    const auto& src = Camera8();
    // Halving both sides leaves a quarter of the pixels, so a quarter of the bytes is written.
    Run(state, src.Rgba8().size(), src.Rgba8().size() / 4, [&] { return src.BoxReduce(2); },
        [](const SourceImage& r) { return r.Width() == kCamW / 2 && r.Height() == kCamH / 2; });
}

// A master-like crop: 3 degrees of roll, 1.5 source pixels per output pixel.
Affine MasterTransform() {
    // Maps output pixels to source pixels: the crop's centre (1000, 1300) moves to the origin, is
    // turned and scaled there, then lands on the photo's centre (3000, 2000). Turning before the
    // first shift would swing the crop around its corner.
    return Affine::Translate(-1000, -1300)
        .Then(Affine::RotateScale(3, 1.5))
        .Then(Affine::Translate(kCamW / 2.0, kCamH / 2.0));
}

void BM_Warp(benchmark::State& state) {
    const auto& src = Camera8();
    // 2000 x 2600 output pixels at 1.5 give 3000 x 3900. The 3 degree turn is left out of this
    // count, though it pushes the corners slightly past the photo's top and bottom.
    std::size_t read = std::size_t(3000) * 3900 * 4;  // the source region the crop covers
    // The colour planes plus the validity map, which Warp::Apply fills alongside them.
    std::size_t written = RgbBytes(kMapW, kMapH) + MapBytes();
    Run(state, read, written,
        [&] {
            FloatMap valid;
            Rgb out = Warp::Apply(src, kMapW, kMapH, valid, MasterTransform());
            return out;
        },
        [](const Rgb& r) { return r.Width == kMapW && r.Height == kMapH; });
}

// A face model's crop from a card frame: 256 x 256 over a turned 2000 x 2000
// region, reduced by 7 first (the landmark crop of a large face).
void BM_FaceCrop(benchmark::State& state) {
    const auto& src = Camera8();
    // Each output pixel spans 2000 / 256 = 7.8125 source pixels, and 128 is half the crop's side.
    const Affine toSource = Affine::Translate(-128, -128)
                                .Then(Affine::RotateScale(8, 2000.0 / 256))
                                .Then(Affine::Translate(kCamW / 2.0, kCamH / 2.0));
    Run(state, std::size_t(2000) * 2000 * 4, RgbBytes(256, 256) + std::size_t(256) * 256 * 4,
        [&] {
            FloatMap valid;
            return Warp::Apply(src, 256, 256, valid, toSource);
        },
        [](const Rgb& r) { return r.Width == 256 && r.Height == 256; });
}

void BM_Box(benchmark::State& state) {
    // The second argument is the radius; the first is the thread count, which the shared helper
    // reads itself.
    int r = static_cast<int>(state.range(1));
    // Two passes, each reading and writing one map.
    Run(state, 2 * MapBytes(), 2 * MapBytes(), [&] { return Img::Box(Alpha(), kMapW, kMapH, r); },
        [](const FloatMap& m) { return m.size() == MapBytes() / 4; });
}

void BM_Downsample(benchmark::State& state) {
    // A third of each side is about a ninth of the pixels; integer division makes the result 666 x
    // 866.
    Run(state, MapBytes(), MapBytes() / 9,
        [&] { return Img::Downsample(Alpha(), kMapW, kMapH, kMapW / 3, kMapH / 3); },
        [](const FloatMap& m) { return m.size() == std::size_t(kMapW / 3) * (kMapH / 3); });
}

void BM_Trimap(benchmark::State& state) {
    Run(state, MapBytes(), MapBytes(), [&] { return Img::Trimap(Alpha(), kMapW, kMapH, 6); },
        [](const FloatMap& m) { return m.size() == MapBytes() / 4; });
}

void BM_GuidedBand(benchmark::State& state) {
    // Computed before Run starts and kept for later calls, so the trimap's cost stays out of the
    // timing.
    static const FloatMap trimap = Img::Trimap(Alpha(), kMapW, kMapH, 6);
    // Five maps are read: three guide planes, the alpha and the trimap.
    Run(state, 5 * MapBytes(), MapBytes(),
        [&] { return Img::GuidedBand(Guide(), Alpha(), trimap, 8, {}, 1e-4f, 0.01f); },
        [](const FloatMap& m) { return m.size() == MapBytes() / 4; });
}

void BM_BlurFusion(benchmark::State& state) {
    Run(state, 7 * MapBytes(), 6 * MapBytes(),
        [&] {
            auto f = Img::BlurFusion(Guide(), Guide(), Guide(), Alpha(), 30);
            // Returning one Rgb gives the check a size to test and the helper a value it can reset
            // between runs.
            return f.Foreground;
        },
        [](const Rgb& r) { return r.Width == kMapW && r.Height == kMapH; });
}

// The matting's foreground estimation at its 1600-pixel size's radii.
void BM_BlurFusionTwice(benchmark::State& state) {
    // Reads three colour planes and the alpha, and writes three colour planes.
    Run(state, 4 * MapBytes(), 3 * MapBytes(), [&] { return Img::BlurFusionTwice(Guide(), Alpha(), 120, 8); },
        [](const Rgb& r) { return r.Width == kMapW && r.Height == kMapH; });
}

void ThreadArgs(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(4)->Arg(8); }

// Wall-clock time is needed because CPU time of the main thread would miss work done on other
// threads.
#define SELVANO_BENCH(fn) BENCHMARK(fn)->Apply(ThreadArgs)->Unit(benchmark::kMillisecond)->UseRealTime()

SELVANO_BENCH(BM_Downscale8);
SELVANO_BENCH(BM_Downscale16);
SELVANO_BENCH(BM_RotateQuarter8);
SELVANO_BENCH(BM_RotateQuarter16);
SELVANO_BENCH(BM_BoxReduce2);
SELVANO_BENCH(BM_Warp);
SELVANO_BENCH(BM_FaceCrop);
// Registered by hand because it takes two arguments: three thread counts by two radii, six runs.
// The thread count must stay first.
BENCHMARK(BM_Box)->ArgsProduct({{1, 4, 8}, {8, 40}})->Unit(benchmark::kMillisecond)->UseRealTime();
SELVANO_BENCH(BM_Downsample);
SELVANO_BENCH(BM_Trimap);
SELVANO_BENCH(BM_GuidedBand);
SELVANO_BENCH(BM_BlurFusion);
SELVANO_BENCH(BM_BlurFusionTwice);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
