// One processing run of a 24 MP JPEG frame to two photo specifications with
// 4 workers, files written, as the job service runs it. The frame is a real
// portrait enlarged to 6000 x 4000 with grain, so the head is large and the
// master is at its full size. Counters: the recipe's stage timings, the model
// inference stages ("inference_ms": detection, landmarks, matting model),
// everything else ("rest_ms" = total - inference), the time spent inside the
// model runs themselves as the session pool counts it ("model_run_ms", which
// includes the orientation check's landmark pass and leaves out the wrappers'
// tensor work) with its complement ("rest_run_ms"), and the peak resident
// memory of the run ("peak_rss_mb", peak reset before each run; "rss_before_mb"
// is what was resident when the run started). "cpu_ms" is the CPU time of the
// whole process during a run, workers and model threads included;
// "memcpy_ms" a 1-thread copy of the frame's RGBA pixels in the same run.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "core/import/importer.h"
#include "core/models/model_manifest.h"
#include "core/models/model_store.h"
#include "core/pipeline/processor.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

fs::path ModelsDir() {
    const char* env = std::getenv("SELVANO_MODELS");
    return env && *env ? fs::path(env) : fs::path(SELVANO_SHARED_DATA) / "models";
}

// Bilinear enlargement of a real portrait to w x h with fixed-seed grain.
void WriteFrame(const fs::path& from, const fs::path& to, int w, int h) {
    int orientation = 1;
    const Bitmap src = Importer::LoadBitmap(from.string(), orientation);
    Bitmap out(w, h);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> grain(-3, 3);
    const double sx = static_cast<double>(src.Width) / w, sy = static_cast<double>(src.Height) / h;
    for (int y = 0; y < h; ++y) {
        const double fy = std::max(0.0, (y + 0.5) * sy - 0.5);
        const int y0 = std::min(static_cast<int>(fy), src.Height - 1), y1 = std::min(y0 + 1, src.Height - 1);
        const double ty = fy - y0;
        std::uint8_t* row = out.Row(y);
        for (int x = 0; x < w; ++x) {
            const double fx = std::max(0.0, (x + 0.5) * sx - 0.5);
            const int x0 = std::min(static_cast<int>(fx), src.Width - 1), x1 = std::min(x0 + 1, src.Width - 1);
            const double tx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                const double v = (src.Row(y0)[4 * x0 + c] * (1 - tx) + src.Row(y0)[4 * x1 + c] * tx) * (1 - ty) +
                                 (src.Row(y1)[4 * x0 + c] * (1 - tx) + src.Row(y1)[4 * x1 + c] * tx) * ty;
                row[4 * x + c] = static_cast<std::uint8_t>(std::clamp(v + grain(rng), 0.0, 255.0));
            }
            row[4 * x + 3] = 255;
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, out.Pixels.data(), w, static_cast<int>(out.RowBytes), h, TJPF_RGBA, &buf, &size, TJSAMP_420, 92,
                0);
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(buf), static_cast<std::streamsize>(size));
    tjFree(buf);
    tjDestroy(tj);
}

// A "Vm...:" line of /proc/self/status in MiB.
double StatusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024;
    }
    return 0;
}

double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ProcessFrame24Mp(benchmark::State& state) {
    ModelStore store(ModelsDir().string(), ModelManifest::LoadEmbedded());
    for (const char* id : {"yunet", "face-landmarker", "modnet-int8"}) {
        if (!fs::exists(store.PathOf(id))) {
            state.SkipWithError("shared model folder absent");
            return;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("selvano-pipeline-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path frame = dir / "IMG_0001.jpg";
    WriteFrame(fs::path(SELVANO_SHARED_DATA) / "photos" / "tf_grace_hopper.jpg", frame, 6000, 4000);

    Processor processor(std::move(store), 4);
    ProcessOptions options;
    options.Specs = {"tr-biometric", "us-passport-visa"};
    options.OutDir = (dir / "calisma").string();
    options.Matte = MatteOptions{};
    options.Matte->HairPlusAuto = fs::exists(processor.Pool().Store().PathOf("vitmatte-s"));
    // Sessions open once in the program's life; not part of a run.
    processor.Process(frame.string(), nullptr, options);

    OrderedMap<double> sums;
    double inference = 0, total = 0, peak = 0, before = 0, modelRun = 0, cpu = 0;
    for (auto _ : state) {
        ResetPeakRss();
        before = std::max(before, StatusMb("VmRSS"));
        const double runBefore = processor.Pool().RunMs();
        const double cpuBefore = ProcessCpuMs();
        const ProcessResult r = processor.Process(frame.string(), nullptr, options);
        cpu += ProcessCpuMs() - cpuBefore;
        modelRun += processor.Pool().RunMs() - runBefore;
        if (r.Summary.Status != "ok") {
            state.SkipWithError(("run failed: " + r.Summary.Error.value_or(r.Summary.Status)).c_str());
            break;
        }
        peak = std::max(peak, StatusMb("VmHWM"));
        total += r.Summary.TotalMs;
        for (const auto& [label, ms] : r.Summary.TimingsMs) {
            const double* old = sums.Find(label);
            sums.Set(label, (old ? *old : 0) + ms);
            if (label == "yunet" || label == "landmarks" || label == "matte_modnet" ||
                label == "matte_birefnet" || label == "matte_vitmatte")
                inference += ms;
        }
    }
    const double n = static_cast<double>(state.iterations());
    for (const auto& [label, ms] : sums) state.counters[label] = ms / n;
    state.counters["inference_ms"] = inference / n;
    state.counters["rest_ms"] = (total - inference) / n;
    state.counters["model_run_ms"] = modelRun / n;
    state.counters["rest_run_ms"] = (total - modelRun) / n;
    state.counters["total_ms"] = total / n;
    state.counters["cpu_ms"] = cpu / n;
    // The floor: one copy of the frame's RGBA pixels, in this run.
    state.counters["memcpy_ms"] = bench::MemcpySeconds(std::size_t{6000} * 4000 * 4) * 1e3;
    state.counters["peak_rss_mb"] = peak;
    // Resident before a run: opened model sessions and the program.
    state.counters["rss_before_mb"] = before;
    fs::remove_all(dir);
}
BENCHMARK(BM_ProcessFrame24Mp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
