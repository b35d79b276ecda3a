// One frame's analysis as the import session runs it: decode of a 24 MP
// JPEG, preview, detection, orientation check, landmarks, metrics, score and
// embedding, each stage reported in milliseconds. The floor, timed alone in
// the same iteration, is the bare decode plus the bare Ort::Session::Run of
// every inference the analysis makes (one detection, one landmark pass for
// the orientation check, two for the landmarks, one embedding): "x_floor" is
// the analysis over that sum. The argument is the worker count (intra-op
// threads and Par::Threads). Needs the shared model folder and photos.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_jpeg.h"
#include "core/analyze/face_analyzer.h"
#include "core/analyze/sface_embedder.h"
#include "core/analyze/shot_scorer.h"
#include "core/imaging/par.h"
#include "core/imaging/warp.h"
#include "core/models/ort_pool.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

SourceImage Decode(const std::vector<unsigned char>& bytes) { return bench::DecodeJpegRgba(bytes); }

struct Fixture {
    std::unique_ptr<OrtPool> Pool;
    std::vector<unsigned char> Jpeg;
    const char* Error = nullptr;
};

// The portrait scaled up to 4000 x 6000 (24 MP), centred, as a JPEG.
Fixture MakeFixture(int threads) {
    Fixture f;
    fs::path data(SELVANO_SHARED_DATA);
    ModelStore store((data / "models").string(), ModelManifest::LoadEmbedded());
    for (const char* id : {"yunet", "face-landmarker", "sface"})
        if (!fs::exists(store.PathOf(id))) {
            f.Error = "shared model folder absent";
            return f;
        }
    std::ifstream in(data / "photos" / "fr_obama.jpg", std::ios::binary);
    SourceImage photo = Decode({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    if (photo.Width() == 0) {
        f.Error = "shared photo absent";
        return f;
    }
    f.Jpeg = bench::Portrait24Mp(photo);
    Par::Threads = threads;
    f.Pool = std::make_unique<OrtPool>(std::move(store), OrtOptions{threads, false});
    return f;
}

// One bare Run of a tensor of the given shape, every output requested.
double BareRunMs(Ort::Session& s, std::vector<std::int64_t> shape, std::vector<float>& tensor) {
    Ort::AllocatorWithDefaultOptions allocator;
    auto input = s.GetInputNameAllocated(0, allocator);
    std::vector<Ort::AllocatedStringPtr> held;
    std::vector<const char*> outputs;
    for (std::size_t i = 0; i < s.GetOutputCount(); ++i) {
        held.push_back(s.GetOutputNameAllocated(i, allocator));
        outputs.push_back(held.back().get());
    }
    auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    auto t0 = Clock::now();
    Ort::Value in = Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(), shape.data(), shape.size());
    const char* name = input.get();
    auto out = s.Run(Ort::RunOptions{nullptr}, &name, &in, 1, outputs.data(), outputs.size());
    benchmark::DoNotOptimize(out.size());
    return Ms(t0, Clock::now());
}

void BM_AnalyseFrame(benchmark::State& state) {
    static std::map<int, Fixture> fixtures;
    const int threads = static_cast<int>(state.range(0));
    auto it = fixtures.find(threads);
    if (it == fixtures.end()) it = fixtures.emplace(threads, MakeFixture(threads)).first;
    Fixture& f = it->second;
    if (f.Error) return state.SkipWithError(f.Error);
    Par::Threads = threads;

    FaceAnalyzer analyzer(*f.Pool);
    SFaceEmbedder embedder(*f.Pool);
    std::vector<float> detTensor(3 * 640 * 640, 0.5f), lmTensor(256 * 256 * 3, 0.5f), sfTensor(3 * 112 * 112, 128.f);
    auto& yunet = *f.Pool->Get("yunet");
    auto& landmarker = *f.Pool->Get("face-landmarker");
    auto& sface = *f.Pool->Get("sface");

    std::map<std::string, double> stages;
    double total = 0, floor = 0, score = 0;
    // One frame; its images are released on return, so the floor's decode
    // starts from the same free memory. Nothing without a face.
    auto frameOnce = [&]() -> std::optional<double> {
        auto t0 = Clock::now();
        SourceImage src = Decode(f.Jpeg);
        auto t1 = Clock::now();
        stages["decode"] += Ms(t0, t1);
        FaceAnalysis a = analyzer.Analyze(src, SourceFormat::Jpeg, std::nullopt,
                                          [&](std::string_view label, double ms) { stages[std::string(label)] += ms; });
        auto t2 = Clock::now();
        if (!a.HasFace()) return std::nullopt;
        score = ShotScorer::Score(a).Total;
        auto t3 = Clock::now();
        FaceEmbedding e = embedder.Embed(src, *a.Face);
        benchmark::DoNotOptimize(e.Size());
        auto t4 = Clock::now();
        stages["score"] += Ms(t2, t3);
        stages["embed"] += Ms(t3, t4);
        return Ms(t0, t4);
    };

    for (auto _ : state) {
        std::optional<double> frame = frameOnce();
        if (!frame) {
            state.SkipWithError("no face in the benchmark frame");
            break;
        }
        total += *frame;
        state.SetIterationTime(*frame / 1e3);

        // The floor, alone: decode and the five bare inferences.
        auto d0 = Clock::now();
        SourceImage again = Decode(f.Jpeg);
        benchmark::DoNotOptimize(again.Width());
        double bare = Ms(d0, Clock::now());
        stages["floor_decode"] += bare;
        double det = BareRunMs(yunet, {1, 3, 640, 640}, detTensor);
        double lm = 0;
        for (int i = 0; i < 3; ++i) lm += BareRunMs(landmarker, {1, 256, 256, 3}, lmTensor);
        double sf = BareRunMs(sface, {1, 3, 112, 112}, sfTensor);
        stages["floor_yunet"] += det;
        stages["floor_landmarks3"] += lm;
        stages["floor_sface"] += sf;
        floor += bare + det + lm + sf;
    }
    const double n = static_cast<double>(state.iterations());
    for (auto& [label, ms] : stages) state.counters[label + "_ms"] = ms / n;
    state.counters["total_ms"] = total / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["x_floor"] = total / floor;
    state.counters["score"] = score;
}

BENCHMARK(BM_AnalyseFrame)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
