// Development, matting and retouching of a 2000 x 2600 master with a red-plane model that
// costs next to nothing, so the figures are the resizing, guided filter,
// foreground estimation and retouching of our own code. The floor is a copy
// of the master's planes ("x_memcpy" is the ratio to it); the argument is
// Par::Threads. CPU time is the whole process's, workers included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/analyze/landmarks.h"
#include "core/develop/develop_params.h"
#include "core/develop/mesh_regions.h"
#include "core/imaging/par.h"
#include "core/matte/matting.h"
#include "core/models/ort_pool.h"
#include "core/retouch/retoucher.h"

namespace selvano {
namespace {

constexpr int W = 2000;
constexpr int H = 2600;

// A head-and-shoulders silhouette in the red plane (the model's matte) with
// a soft edge, on a textured backdrop.
const Rgb& Master() {
    static const Rgb img = [] {
        Rgb m(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::size_t i = static_cast<std::size_t>(y) * W + x;
                double dx = (x - 1000.0) / 520, dy = (y - 1000.0) / 680;
                double head = 1 - std::sqrt(dx * dx + dy * dy);
                double body = y > 1550 ? (700 - std::abs(x - 1000.0)) / 700 : -1;
                double inside = std::clamp(std::max(head, body) * 40, 0.0, 1.0);
                float tex = 0.05f * static_cast<float>(std::sin(x * 0.37) * std::cos(y * 0.23));
                m.R[i] = static_cast<float>(inside);
                m.G[i] = 0.45f + tex;
                m.B[i] = 0.4f + tex;
            }
        return m;
    }();
    return img;
}

template <std::size_t N>
void Ring(Landmarks& lm, const std::array<int, N>& idx, float cx, float cy, float rx, float ry) {
    for (std::size_t k = 0; k < N; ++k) {
        double a = 2 * std::numbers::pi * static_cast<double>(k) / N;
        lm.X[idx[k]] = cx + rx * static_cast<float>(std::cos(a));
        lm.Y[idx[k]] = cy + ry * static_cast<float>(std::sin(a));
    }
}

Landmarks Face() {
    Landmarks lm;
    const float cx = 1000, cy = 1050, a = 380, b = 500;
    lm.X.fill(cx);
    lm.Y.fill(cy);
    Ring(lm, MeshRegions::FaceOval, cx, cy, a, b);
    Ring(lm, MeshRegions::Eye1, cx - 150, cy - 80, 75, 30);
    Ring(lm, MeshRegions::Eye2, cx + 150, cy - 80, 75, 30);
    Ring(lm, MeshRegions::Brow1, cx - 150, cy - 180, 95, 20);
    Ring(lm, MeshRegions::Brow2, cx + 150, cy - 180, 95, 20);
    Ring(lm, MeshRegions::Lips, cx, cy + 250, 110, 40);
    lm.X[468] = cx - 150;
    lm.Y[468] = cy - 80;
    lm.X[473] = cx + 150;
    lm.Y[473] = cy - 80;
    return lm;
}

OrtPool& Pool() {
    static OrtPool pool = [] {
        ModelManifest m;
        ModelEntry e;
        e.Id = "modnet-int8";
        e.File = "modnet_red.onnx";
        m.Models.push_back(e);
        return OrtPool(ModelStore(SELVANO_MATTE_MODELS, m), OrtOptions{2, false});
    }();
    return pool;
}

void Threads(const benchmark::State& state) { Par::Threads = static_cast<int>(state.range(0)); }

void CopyPlanes(const Rgb& m, Rgb& out) {
    std::memcpy(out.R.data(), m.R.data(), m.R.size() * sizeof(float));
    std::memcpy(out.G.data(), m.G.data(), m.G.size() * sizeof(float));
    std::memcpy(out.B.data(), m.B.data(), m.B.size() * sizeof(float));
    benchmark::DoNotOptimize(out.R.data());
}

// Median milliseconds of a few copies of the master's planes.
double CopyMs() {
    static const double ms = [] {
        Rgb out(W, H);
        std::vector<double> runs;
        for (int k = 0; k < 7; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            CopyPlanes(Master(), out);
            runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }();
    return ms;
}

void Ratio(benchmark::State& state, double totalMs) {
    state.counters["memcpy_ms"] = CopyMs();
    state.counters["x_memcpy"] = totalMs / static_cast<double>(state.iterations()) / CopyMs();
}

void BM_CopyFloor(benchmark::State& state) {
    Master();
    Rgb out(W, H);
    for (auto _ : state) CopyPlanes(Master(), out);
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);

void BM_Matting(benchmark::State& state) {
    Threads(state);
    Matting matting(Pool());
    MatteOptions o;
    o.HairPlusAuto = false;
    double total = 0;
    for (auto _ : state) {
        MatteResult r = matting.Run(Master(), o, 320, 1000);
        benchmark::DoNotOptimize(r.Alpha.data());
        for (const auto& [label, ms] : r.TimingsMs) {
            state.counters[label] = ms;
            total += ms;
        }
    }
    Ratio(state, total);
    Par::Threads = 1;
}
BENCHMARK(BM_Matting)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Estimate and Apply on the master, as the engine runs them after the warp.
// Two steps on a fresh copy of the master per iteration, each step's time
// as a counter; the thread budget goes back to 1 at the end.
template <class First, class Second>
void TwoSteps(benchmark::State& state, const char* firstName, First first, const char* secondName,
              Second second) {
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rgb img = Master();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        first(img);
        const auto t1 = std::chrono::steady_clock::now();
        second(img);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(img.R.data());
        state.counters[firstName] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters[secondName] = std::chrono::duration<double, std::milli>(t2 - t1).count();
        total += std::chrono::duration<double, std::milli>(t2 - t0).count();
    }
    Ratio(state, total);
    Par::Threads = 1;
}

void BM_Develop(benchmark::State& state) {
    Threads(state);
    const Landmarks lm = Face();
    const FloatMap valid(static_cast<std::size_t>(W) * H, 1.0f);
    DevelopParams p;
    TwoSteps(
        state, "estimate_ms", [&](Rgb& img) { p = Developer::Estimate(img, lm, &valid); }, "apply_ms",
        [&](Rgb& img) { Developer::Apply(img, p); });
}
BENCHMARK(BM_Develop)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Retouch(benchmark::State& state) {
    Threads(state);
    const Landmarks lm = Face();
    FloatMap alpha(static_cast<std::size_t>(W) * H);
    std::copy(Master().R.begin(), Master().R.end(), alpha.begin());
    RetouchParams p;
    p.Spots = MakeList<SpotHeal>({{900, 1200, 8}, {1100, 1250, 6}});
    TwoSteps(
        state, "look_ms", [&](Rgb& img) { Retoucher::ApplyLook(img, alpha, lm, p); }, "face_ms",
        [&](Rgb& img) { Retoucher::Apply(img, lm, p); });
}
BENCHMARK(BM_Retouch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
