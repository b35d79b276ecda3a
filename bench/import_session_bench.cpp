// Scoring a card: frames of 24 MP JPEGs (the portrait scaled up) through an
// ImportSession with 4 decode workers and an engine of 4 workers. Counters:
// first_ms and last_ms, session time of the first Scored event and of
// AllScored; bare_ms, one frame's bare decode + detection + landmarks timed
// alone in the same iteration; x_bare = last_ms over frames x bare_ms / 4;
// peak_mb, the process's peak resident memory during the session (the peak
// is reset before it). The argument is the number of frames on the card, so
// the peak of 20 and of 40 frames shows whether memory grows with the card.
// Needs the shared model folder and photos.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/import_session.h"
#include "bench/bench_jpeg.h"
#include "core/analyze/face_landmarker.h"
#include "core/analyze/yunet_detector.h"
#include "core/imaging/affine.h"
#include "core/imaging/warp.h"
#include "core/models/model_manifest.h"
#include "core/pipeline/processor.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 4;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::vector<unsigned char> Encode(const Bitmap& b) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> bytes;
    if (tjCompress2(tj, b.Pixels.data(), b.Width, static_cast<int>(b.RowBytes), b.Height, TJPF_RGBA, &out, &size,
                    TJSAMP_420, 92, 0) == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Peak resident memory of the process in MiB; ResetPeak starts it afresh.
double PeakMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Card {
    fs::path Dir;
    std::vector<unsigned char> Jpeg;
    std::unique_ptr<Processor> Engine;
    const char* Error = nullptr;
    ~Card() {
        std::error_code ec;
        if (!Dir.empty()) fs::remove_all(Dir, ec);
    }
};

Card& TheCard() {
    static const std::unique_ptr<Card> card = [] {
        auto made = std::make_unique<Card>();
        Card& c = *made;
        const fs::path data(SELVANO_SHARED_DATA);
        ModelStore store((data / "models").string(), ModelManifest::LoadEmbedded());
        for (const char* id : {"yunet", "face-landmarker", "sface"})
            if (!fs::exists(store.PathOf(id))) {
                c.Error = "shared model folder absent";
                return made;
            }
        std::ifstream in(data / "photos" / "fr_obama.jpg", std::ios::binary);
        const SourceImage photo = bench::DecodeJpegRgba({std::istreambuf_iterator<char>(in), {}});
        if (photo.Width() == 0) {
            c.Error = "shared photo absent";
            return made;
        }
        const double s = 6000.0 / photo.Height();
        const Affine toBig = Affine::RotateScale(0, s).Then(Affine::Translate(2000 - photo.Width() * s / 2, 0));
        FloatMap validity;
        c.Jpeg = Encode(Warp::Apply(photo, 4000, 6000, validity, toBig.Inverse()).ToBitmap());
        c.Dir = fs::temp_directory_path() / ("selvano-card-" + std::to_string(getpid()));
        fs::create_directories(c.Dir);
        for (int i = 0; i < 40; ++i) {
            std::ofstream out(c.Dir / ("DSC_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.Jpeg.data()), static_cast<std::streamsize>(c.Jpeg.size()));
        }
        c.Engine = std::make_unique<Processor>(std::move(store), kWorkers);
        for (const char* id : {"yunet", "face-landmarker", "sface"}) c.Engine->Pool().Get(id);
        return made;
    }();
    return *card;
}

// Decode, detection on the analysis preview and the two landmark passes of
// one frame, nothing else.
double BareFrameMs(Card& card) {
    const YuNetDetector detector(card.Engine->Pool());
    const FaceLandmarker landmarker(card.Engine->Pool());
    const auto t0 = Clock::now();
    const SourceImage src = bench::DecodeJpegRgba(card.Jpeg);
    const Rgb view = src.Downscale(800);
    const std::vector<Face> faces = detector.Detect(view, 0.6f, 0.3f);
    if (!faces.empty()) {
        const float k = static_cast<float>(src.Width()) / static_cast<float>(view.Width);
        benchmark::DoNotOptimize(landmarker.Run(src, faces.front().Scaled(k, 0, 0), 2));
    }
    return Ms(t0, Clock::now());
}

void BM_ScoreCard(benchmark::State& state) {
    Card& card = TheCard();
    if (card.Error) return state.SkipWithError(card.Error);
    const int n = static_cast<int>(state.range(0));
    std::vector<CardFrame> frames;
    for (int i = 0; i < n; ++i) {
        const fs::path p = card.Dir / ("DSC_" + std::to_string(1000 + i) + ".JPG");
        frames.push_back({p.string(), p.filename().string(), std::chrono::sys_seconds(std::chrono::seconds(i)),
                          static_cast<std::int64_t>(card.Jpeg.size()), std::nullopt});
    }
    double first = 0, last = 0, bare = 0, peak = 0, scored = 0;
    for (auto _ : state) {
        ResetPeak();
        {
            std::atomic<double> firstMs{-1};
            std::atomic<int> scoredFrames{0};
            double allMs = 0;
            ImportSession session(frames, *card.Engine, kWorkers);
            session.OnChanged([&](FrameData& f, FrameEvent e) {
                if (e != FrameEvent::Scored) return;
                double none = -1;
                firstMs.compare_exchange_strong(none, f.ScoredMs);
                if (f.Score) ++scoredFrames;
            });
            session.OnAllScored([&] { allMs = session.Now(); });
            session.Start().get();
            first += firstMs.load();
            last += allMs;
            scored += scoredFrames.load();
            state.SetIterationTime(allMs / 1e3);
        }
        peak = std::max(peak, PeakMb());
        bare += BareFrameMs(card);
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first / it;
    state.counters["last_ms"] = last / it;
    state.counters["bare_ms"] = bare / it;
    state.counters["x_bare"] = (last / it) / (n * (bare / it) / kWorkers);
    state.counters["peak_mb"] = peak;
    state.counters["scored"] = scored / it;
}

BENCHMARK(BM_ScoreCard)->Arg(20)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
