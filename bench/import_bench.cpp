// Source import at camera size. Counters are ratios taken in the same run;
// "_best" ratios compare the fastest runs, which a busy machine disturbs least. A 24 MP JPEG (6000 x 4000, 4:2:0, EXIF
// orientation 6 or 1) is generated once into a temp folder.
//   BM_ImportLoad: Importer::Load against its floor timed in the same run, a
//     bare TurboJPEG decode of the file plus SHA-256 of its bytes ("x_floor");
//     its decode part ("decode_ms", the import's DecodeMs) against the bare
//     single-threaded TurboJPEG decode alone ("tj_decode_ms", "x_tj_decode"),
//     at 1 and 4 workers (Par::Threads: row bands).
//   BM_PreviewDecode: the eighth-step scaled decode of the same file as an
//     embedded preview, half-size aim or 1600 px aim, against the full
//     decode plus hash of the floor ("x_full_decode").
//   BM_QueueThroughput: 40 such frames through an ImportQueue with 1, 2, 4
//     workers ("frames_per_s", "x_one_worker").

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/imaging/par.h"
#include "core/import/import_queue.h"
#include "core/import/importer.h"

namespace selvano {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kQueueFrames = 40;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes b(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

// Smooth shading with grain, so the entropy coder sees photo-like data.
Bytes MakeJpeg(int orientation) {
    std::vector<std::uint8_t> rgb(std::size_t(kW) * kH * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double fx = x / double(kW), fy = y / double(kH);
            const int grain = static_cast<int>(rng() % 9) - 4;
            std::uint8_t* p = rgb.data() + (std::size_t(y) * kW + x) * 3;
            p[0] = static_cast<std::uint8_t>(std::clamp(128 + 100 * std::sin(7 * fx + 3 * fy) + grain, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(120 + 90 * std::cos(5 * fy - 2 * fx) + grain, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(110 + 80 * std::sin(11 * fx * fy) + grain, 0.0, 255.0));
        }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0);
    Bytes jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    // APP1 Exif with IFD0 holding only the orientation (little-endian).
    const Bytes app1 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

struct Files {
    std::filesystem::path dir;
    std::string upright, portrait;  // orientation 1 and 6
    std::vector<std::string> queue;

    Files() {
        dir = std::filesystem::temp_directory_path() / ("selvano-import-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto write = [&](const std::string& name, const Bytes& b) {
            const auto p = (dir / name).string();
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
            return p;
        };
        upright = write("upright.jpg", MakeJpeg(1));
        portrait = write("portrait.jpg", MakeJpeg(6));
        for (int i = 0; i < kQueueFrames; ++i) {
            const auto p = (dir / ("frame" + std::to_string(i) + ".jpg")).string();
            std::filesystem::create_hard_link(portrait, p);
            queue.push_back(p);
        }
    }
    ~Files() { std::filesystem::remove_all(dir); }
};

const Files& Fixture() {
    static const Files f;
    return f;
}

// Read, decode to RGBA with TurboJPEG, SHA-256 of the bytes: nothing else.
// The decode alone goes to decodeSeconds.
double FloorOnce(const std::string& path, double* decodeSeconds = nullptr) {
    const auto t0 = Clock::now();
    const Bytes b = ReadAll(path);
    const auto d0 = Clock::now();
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    tjDecompressHeader3(h, b.data(), b.size(), &w, &ht, &sub, &cs);
    PixelVector<std::uint8_t> rgba(std::size_t(w) * ht * 4);  // the buffer kind the import fills
    tjDecompress2(h, b.data(), b.size(), rgba.data(), w, 0, ht, TJPF_RGBA, 0);
    tjDestroy(h);
    if (decodeSeconds) *decodeSeconds = Seconds(d0);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), md, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(rgba.data());
    benchmark::DoNotOptimize(md);
    return Seconds(t0);
}

// Arguments: EXIF orientation, Par::Threads (the engine sets 2 to 4).
void BM_ImportLoad(benchmark::State& state) {
    const Files& f = Fixture();
    Par::Threads = static_cast<int>(state.range(1));
    const std::string& path = state.range(0) == 6 ? f.portrait : f.upright;
    double floor = 0, load = 0, floorBest = 1e9, loadBest = 1e9, tj = 0, decode = 0;
    bool ok = true;
    for (auto _ : state) {
        // Alternate so both see the same machine load.
        double t = 0;
        const double f = FloorOnce(path, &t);
        const auto t0 = Clock::now();
        ImportResult r = Importer::Load(path);
        const double l = Seconds(t0);
        floor += f, load += l, tj += t, decode += r.DecodeMs / 1e3;
        floorBest = std::min(floorBest, f), loadBest = std::min(loadBest, l);
        ok = ok && r.Image.Width() == (state.range(0) == 6 ? kH : kW) && r.Sha256.size() == 64;
        benchmark::DoNotOptimize(r);
    }
    Par::Threads = 1;
    if (!ok) state.SkipWithError("unexpected import result");
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["x_floor"] = load / floor;
    state.counters["decode_ms"] = decode / n * 1e3;
    state.counters["tj_decode_ms"] = tj / n * 1e3;
    state.counters["x_tj_decode"] = decode / tj;
    // Best of the runs: on a shared machine the least disturbed pair.
    state.counters["x_floor_best"] = loadBest / floorBest;
}

void BM_PreviewDecode(benchmark::State& state) {
    const Files& f = Fixture();
    const Bytes jpeg = ReadAll(f.upright);
    // Half-size aim (score-capable), or 1600 px for a sensor three times as
    // large, where the JPEG cannot stand in for the half-size decode.
    Importer::EmbeddedSource src;
    src.FullWidth = state.range(0) == 0 ? kW : 3 * kW;
    src.FullHeight = state.range(0) == 0 ? kH : 3 * kH;
    double preview = 0, full = 0;
    int outLong = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto p = Importer::PreviewFromJpeg(jpeg, f.upright, src, 1600, 0.5, t0);
        preview += Seconds(t0);
        outLong = p ? std::max(p->Image.Width(), p->Image.Height()) : 0;
        benchmark::DoNotOptimize(p);
        full += FloorOnce(f.upright);
    }
    if (outLong == 0) state.SkipWithError("no preview");
    const double n = static_cast<double>(state.iterations());
    state.counters["preview_ms"] = preview / n * 1e3;
    state.counters["long_side"] = outLong;
    state.counters["x_full_decode"] = preview / full;
}

double g_oneWorkerSeconds = 0;

void BM_QueueThroughput(benchmark::State& state) {
    const Files& f = Fixture();
    const int workers = static_cast<int>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            ImportQueue q(f.queue, {}, workers);
            for (const auto& p : f.queue) q.Get(p).Wait();
            total += Seconds(t0);
        }
    }
    const double per = total / static_cast<double>(state.iterations());
    if (workers == 1) g_oneWorkerSeconds = per;
    state.counters["frames_per_s"] = kQueueFrames / per;
    if (g_oneWorkerSeconds > 0) state.counters["x_one_worker"] = g_oneWorkerSeconds / per;
}

BENCHMARK(BM_ImportLoad)->ArgsProduct({{1, 6}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_PreviewDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueThroughput)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
