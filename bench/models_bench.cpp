// Face detection and landmarks of one frame at the analyzer's sizes (a preview
// of at most 800 pixels for the detector, the full frame for the landmarks),
// each against the bare Ort::Session::Run of the same input tensor on the same
// session, timed alternately in the same run: "x_floor" is wrapper time over
// floor time. BM_IdleCpuAfterInference reports the process CPU time spent
// during one idle second after an inference ("idle_cpu_ms"; the intra-op
// threads must not spin). The argument is the worker count of the engine
// (intra-op threads and Par::Threads). Needs the shared model folder and photos.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_jpeg.h"
#include "bench/bench_ort.h"
#include "core/analyze/face_landmarker.h"
#include "core/analyze/yunet_detector.h"
#include "core/imaging/par.h"
#include "core/imaging/warp.h"
#include "core/models/ort_pool.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
    std::unique_ptr<OrtPool> Pool;
    SourceImage Source;
    Rgb Preview;
    Face FaceInSource;
    const char* Error = nullptr;
};

SourceImage LoadJpeg(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bench::DecodeJpegRgba(bytes);
}

Fixture MakeFixture(int threads) {
    Fixture f;
    fs::path data(SELVANO_SHARED_DATA);
    ModelStore store((data / "models").string(), ModelManifest::LoadEmbedded());
    if (!fs::exists(store.PathOf("yunet")) || !fs::exists(store.PathOf("face-landmarker"))) {
        f.Error = "shared model folder absent";
        return f;
    }
    f.Source = LoadJpeg(data / "photos" / "fr_obama.jpg");
    if (f.Source.Width() == 0) {
        f.Error = "shared photo absent";
        return f;
    }
    Par::Threads = threads;
    f.Pool = std::make_unique<OrtPool>(std::move(store), OrtOptions{threads, false});
    f.Preview = f.Source.Downscale(800);
    auto faces = YuNetDetector(*f.Pool).Detect(f.Preview, 0.6f, 0.3f);
    if (faces.empty()) {
        f.Error = "no face in the benchmark photo";
        return f;
    }
    f.FaceInSource = faces[0].Scaled(static_cast<float>(f.Source.Width()) / f.Preview.Width, 0, 0);
    return f;
}

Fixture& Data(benchmark::State& state) {
    static std::map<int, Fixture> fixtures;
    int threads = static_cast<int>(state.range(0));
    auto it = fixtures.find(threads);
    if (it == fixtures.end()) it = fixtures.emplace(threads, MakeFixture(threads)).first;
    Par::Threads = threads;
    return it->second;
}

using bench::BareRun;

template <typename Wrapper, typename Floor>
void Alternate(benchmark::State& state, Wrapper&& wrapper, Floor&& floor) {
    double wrapped = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(wrapper());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(floor());
        auto t2 = Clock::now();
        double w = std::chrono::duration<double>(t1 - t0).count();
        wrapped += w;
        bare += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(w);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = bare / n * 1e3;
    state.counters["x_floor"] = wrapped / bare;
}

void BM_Detect(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    YuNetDetector detector(*f.Pool);
    auto tensor = YuNetDetector::Prepare(f.Preview).Tensor;
    BareRun floor(*f.Pool->Get("yunet"), {1, 3, 640, 640}, {tensor.begin(), tensor.end()});
    std::size_t faces = 0;
    const double run0 = f.Pool->RunMs();
    Alternate(state, [&] { return faces = detector.Detect(f.Preview, 0.6f, 0.3f).size(); }, floor);
    if (faces != 1) state.SkipWithError("expected one face");
    // The wrapper's own inference with its output decode; the rest of its
    // time is the input tensor.
    state.counters["run_ms"] = (f.Pool->RunMs() - run0) / static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(f.Preview.Width) + "x" + std::to_string(f.Preview.Height));
}

// The detector's own work before the run: resample, levels, BGR tensor.
void BM_DetectPrepare(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    for (auto _ : state) benchmark::DoNotOptimize(YuNetDetector::Prepare(f.Preview));
}

// The same into a reused tensor, as Detect does.
void BM_DetectRefill(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    YuNetDetector::Input in;
    for (auto _ : state) {
        YuNetDetector::Prepare(f.Preview, in);
        benchmark::DoNotOptimize(in.Tensor.data());
    }
}

// The refill as Detect meets it: right after an inference of the same
// session, which leaves the caches holding the model's own buffers.
void BM_DetectRefillAfterRun(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    YuNetDetector::Input in;
    YuNetDetector::Prepare(f.Preview, in);
    BareRun floor(*f.Pool->Get("yunet"), {1, 3, 640, 640}, {in.Tensor.begin(), in.Tensor.end()});
    for (auto _ : state) {
        floor();
        auto t0 = Clock::now();
        YuNetDetector::Prepare(f.Preview, in);
        benchmark::DoNotOptimize(in.Tensor.data());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_LandmarkPass(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    FaceLandmarker landmarker(*f.Pool);
    const Face& face = f.FaceInSource;
    double size = std::max(face.W, face.H) * 1.5;
    FloatMap validity;
    Rgb crop = Warp::Apply(f.Source, 256, 256, validity, FaceLandmarker::CropTransform(face.Cx(), face.Cy(), size, 0));
    std::vector<float> tensor(256 * 256 * 3);
    for (std::size_t i = 0; i < 256 * 256; ++i) {
        tensor[3 * i] = crop.R[i];
        tensor[3 * i + 1] = crop.G[i];
        tensor[3 * i + 2] = crop.B[i];
    }
    BareRun floor(*f.Pool->Get("face-landmarker"), {1, 256, 256, 3}, std::move(tensor));
    Alternate(state, [&] { return landmarker.Pass(f.Source, face.Cx(), face.Cy(), size, 0).Confidence; }, floor);
    state.SetLabel(std::to_string(f.Source.Width()) + "x" + std::to_string(f.Source.Height()) + " source");
}

// Two passes as the analyzer runs them, against two bare runs.
void BM_LandmarkRun2(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    FaceLandmarker landmarker(*f.Pool);
    BareRun floor(*f.Pool->Get("face-landmarker"), {1, 256, 256, 3}, std::vector<float>(256 * 256 * 3, 0.5f));
    Alternate(state, [&] { return landmarker.Run(f.Source, f.FaceInSource, 2).Confidence; },
              [&] { return floor() + floor(); });
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_IdleCpuAfterInference(benchmark::State& state) {
    Fixture& f = Data(state);
    if (f.Error) return state.SkipWithError(f.Error);
    YuNetDetector detector(*f.Pool);
    FaceLandmarker landmarker(*f.Pool);
    double idle = 0, busy = 0;
    for (auto _ : state) {
        double c0 = ProcessCpuMs();
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(detector.Detect(f.Preview, 0.6f, 0.3f));
        benchmark::DoNotOptimize(landmarker.Run(f.Source, f.FaceInSource, 2));
        double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        double c1 = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double c2 = ProcessCpuMs();
        busy += (c1 - c0) / wall;
        idle += c2 - c1;
        state.SetIterationTime(1.0);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["idle_cpu_ms"] = idle / n;
    state.counters["busy_cores"] = busy / n;
}

BENCHMARK(BM_Detect)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DetectPrepare)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectRefill)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectRefillAfterRun)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandmarkPass)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LandmarkRun2)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IdleCpuAfterInference)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
