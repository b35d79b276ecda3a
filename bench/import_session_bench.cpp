// Scoring a card as the desk program does: an ImportSession with 4 decode
// workers and an engine of 4 workers over a card of 6000 x 4000 JPEGs made
// from the shared photos (quality 80 to 98, every third frame stored on its
// side with EXIF orientation 6 or 8). The subscriber keeps what the view
// model keeps of every frame (its card picture), so the memory figures are
// the program's.
//
// The arguments are the number of frames and whether the session keeps the
// frames' files (1: in a store in the temporary folder, as the desk program
// keeps them in its work folder). Counters, all from one iteration:
// - first_ms: session time of the first frame shown; last_ms: of AllScored;
// - floor_ms: the same frames through a bare TurboJPEG full decode and bare
//   ONNX Runtime runs of the three face models at the program's input sizes
//   (detector 640 x 640, two landmark passes of 256 x 256, embedding
//   112 x 112), spread over 4 threads, timed right after the session;
//   x_floor = last_ms / floor_ms;
// - peak_mb: the peak resident memory during the session (reset before it);
//   held_mb: resident memory after AllScored minus before the session;
//   closed_mb: the same after the session is gone (what a closed card keeps);
// - cpu_ms_frame, floor_cpu_ms_frame: processor time (user and system) per
//   frame of the session and of the floor;
// - kept_mb: the bytes the session's store kept.
// Growth per frame is (peak_mb of 120 - peak_mb of 40) / 80. With
// SELVANO_BENCH_CARD set, the card is built in that folder and kept (its
// frames in DCIM), so the desk program can score the same card.
// Needs the shared model folder and photos.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services/import_session.h"
#include "bench/bench_jpeg.h"
#include "bench/bench_ort.h"
#include "core/imaging/affine.h"
#include "core/imaging/warp.h"
#include "core/models/model_manifest.h"
#include "core/pipeline/processor.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 4;
constexpr int kMaxFrames = 300;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double StatusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
    return 0;
}
// User and system time of the process so far.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// An APP1 block with a little-endian TIFF header and one entry: the
// orientation.
std::vector<unsigned char> WithOrientation(const std::vector<unsigned char>& jpeg, int orientation) {
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                  static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    const std::size_t len = 2 + 6 + sizeof tiff;
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    const unsigned char head[] = {0xFF, 0xE1, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len & 0xFF),
                                  'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), std::begin(tiff), std::end(tiff));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bitmap AsBitmap(const SourceImage& image) {
    Bitmap b(image.Width(), image.Height());
    std::memcpy(b.Pixels.data(), image.Rgba8().data(), b.Pixels.size());
    return b;
}

// A photo scaled to fill 4000 x 6000 (upright portrait), centred.
Bitmap Portrait(const SourceImage& photo) {
    const double s = std::max(6000.0 / photo.Height(), 4000.0 / photo.Width());
    const Affine toBig =
        Affine::RotateScale(0, s).Then(Affine::Translate(2000 - photo.Width() * s / 2, 3000 - photo.Height() * s / 2));
    FloatMap validity;
    return Warp::Apply(photo, 4000, 6000, validity, toBig.Inverse()).ToBitmap();
}

// A photo scaled into 6000 x 4000 (landscape), centred.
Bitmap Landscape(const SourceImage& photo) {
    const double s = 4000.0 / photo.Height();
    const Affine toBig = Affine::RotateScale(0, s).Then(Affine::Translate(3000 - photo.Width() * s / 2, 0));
    FloatMap validity;
    return Warp::Apply(photo, 6000, 4000, validity, toBig.Inverse()).ToBitmap();
}

struct Card {
    fs::path Dir;
    std::vector<fs::path> Files;
    std::unique_ptr<Processor> Engine;
    const char* Error = nullptr;
    bool Keep = false;
    ~Card() {
        std::error_code ec;
        if (!Dir.empty() && !Keep) fs::remove_all(Dir, ec);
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
        std::vector<SourceImage> photos;
        for (const char* name : {"fr_obama.jpg", "maxfr_Paul.jpeg", "tf_grace_hopper.jpg", "fr_obama2.jpg",
                                 "maxfe_neutral.jpeg", "maxfr_Paul2.jpeg"}) {
            std::ifstream in(data / "photos" / name, std::ios::binary);
            SourceImage photo = bench::DecodeJpegRgba({std::istreambuf_iterator<char>(in), {}});
            if (photo.Width() == 0) {
                c.Error = "shared photo absent";
                return made;
            }
            photos.push_back(std::move(photo));
        }
        // SELVANO_BENCH_CARD names a folder to build the card in and keep,
        // for running the desk program over the same card.
        const char* keep = std::getenv("SELVANO_BENCH_CARD");
        c.Dir = keep && *keep ? fs::path(keep) : fs::temp_directory_path() / ("selvano-card-" + std::to_string(getpid()));
        c.Keep = keep && *keep;
        fs::create_directories(c.Dir);
        // Twelve distinct frames; the card repeats them under new names.
        std::vector<fs::path> distinct;
        for (int i = 0; i < 12; ++i) {
            const SourceImage& photo = photos[static_cast<std::size_t>(i) % photos.size()];
            const int quality = 80 + (i * 18) / 11;
            std::vector<unsigned char> jpeg;
            if (i % 3 == 2) {
                // Stored on its side; the orientation turns it upright.
                const int orientation = (i / 3) % 2 == 0 ? 6 : 8;
                const SourceImage stored =
                    SourceImage::FromBitmap(Portrait(photo)).RotateQuarter(orientation == 6 ? 3 : 1);
                jpeg = WithOrientation(bench::EncodeJpegRgba(AsBitmap(stored), quality), orientation);
            } else {
                jpeg = bench::EncodeJpegRgba(Landscape(photo), quality);
            }
            const fs::path p = c.Dir / (std::to_string(i) + ".jpg");
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            distinct.push_back(p);
        }
        fs::create_directories(c.Dir / "DCIM");
        for (int i = 0; i < kMaxFrames; ++i) {
            const fs::path p = c.Dir / "DCIM" / ("DSC_" + std::to_string(1000 + i) + ".JPG");
            std::error_code ec;
            fs::remove(p, ec);  // a kept card is built again
            fs::create_hard_link(distinct[static_cast<std::size_t>(i) % distinct.size()], p, ec);
            if (ec) fs::copy_file(distinct[static_cast<std::size_t>(i) % distinct.size()], p);
            c.Files.push_back(p);
        }
        c.Engine = std::make_unique<Processor>(std::move(store), kWorkers);
        for (const char* id : {"yunet", "face-landmarker", "sface"}) {
            c.Engine->Pool().Get(id);
            c.Engine->CardPool().Get(id);
        }
        // A few frames scored once, as the desk program's models have run
        // before a card comes: the first measured card does not carry the
        // process's warm-up.
        std::vector<CardFrame> warm;
        for (int i = 0; i < 4; ++i)
            warm.push_back({c.Files[static_cast<std::size_t>(i)].string(), c.Files[static_cast<std::size_t>(i)].filename().string(),
                            std::chrono::sys_seconds(std::chrono::seconds(i)), 0, std::nullopt});
        ImportSession session(warm, *c.Engine, kWorkers);
        std::promise<void> scored;
        session.OnAllScored([&] { scored.set_value(); });
        session.Start();
        scored.get_future().wait();
        session.Start().get();
        return made;
    }();
    return *card;
}

// A constant tensor of the given shape.
std::vector<float> Constant(const std::vector<std::int64_t>& shape) {
    std::size_t n = 1;
    for (std::int64_t d : shape) n *= static_cast<std::size_t>(d);
    return std::vector<float>(n, 0.5f);
}


// The floor of n frames over kWorkers threads, in milliseconds.
double FloorMs(Card& card, int n) {
    std::atomic<int> next{0};
    auto worker = [&] {
        OrtPool& pool = card.Engine->Pool();
        bench::BareRun detect(*pool.Get("yunet"), {1, 3, 640, 640}, Constant({1, 3, 640, 640}));
        bench::BareRun landmarks(*pool.Get("face-landmarker"), {1, 256, 256, 3}, Constant({1, 256, 256, 3}));
        bench::BareRun embed(*pool.Get("sface"), {1, 3, 112, 112}, Constant({1, 3, 112, 112}));
        for (int i; (i = next.fetch_add(1)) < n;) {
            std::ifstream in(card.Files[static_cast<std::size_t>(i)], std::ios::binary);
            const SourceImage px = bench::DecodeJpegRgba({std::istreambuf_iterator<char>(in), {}});
            benchmark::DoNotOptimize(px.Width());
            benchmark::DoNotOptimize(detect() + landmarks() + landmarks() + embed());
        }
    };
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    return Ms(t0, Clock::now());
}

void BM_ScoreCard(benchmark::State& state) {
    Card& card = TheCard();
    if (card.Error) return state.SkipWithError(card.Error);
    const int n = static_cast<int>(state.range(0));
    const bool keeps = state.range(1) != 0;
    const fs::path storeDir = fs::temp_directory_path() / ("selvano-kept-" + std::to_string(getpid()));
    std::vector<CardFrame> frames;
    for (int i = 0; i < n; ++i) {
        const fs::path& p = card.Files[static_cast<std::size_t>(i)];
        frames.push_back({p.string(), p.filename().string(), std::chrono::sys_seconds(std::chrono::seconds(i)),
                          static_cast<std::int64_t>(fs::file_size(p)), std::nullopt});
    }
    double first = 0, last = 0, floor = 0, peak = 0, held = 0, closed = 0, scored = 0, cpu = 0, floorCpu = 0, kept = 0;
    for (auto _ : state) {
        const double before = StatusMb("VmRSS:");
        ResetPeak();
        const double cpu0 = CpuMs();
        {
            std::atomic<double> firstMs{-1};
            std::atomic<int> scoredFrames{0};
            std::mutex m;
            std::vector<std::shared_ptr<const Bitmap>> cards;  // what the view model keeps
            std::promise<double> all;
            auto store = keeps ? std::make_shared<FrameStore>(storeDir.string()) : nullptr;
            ImportSession session(frames, *card.Engine, kWorkers, ImportSession::KeepBytes, store);
            session.OnChanged([&](FrameData& f, FrameEvent e) {
                if (e == FrameEvent::Shown) {
                    double none = -1;
                    firstMs.compare_exchange_strong(none, f.ShownMs);
                    std::lock_guard lock(m);
                    cards.push_back(f.CardImage);
                }
                if (e == FrameEvent::Scored && f.Score) ++scoredFrames;
            });
            session.OnAllScored([&] { all.set_value(session.Now()); });
            session.Start();
            const double allMs = all.get_future().get();
            session.Start().get();
            held = StatusMb("VmRSS:") - before;
            peak = StatusMb("VmHWM:");
            first = firstMs.load();
            last = allMs;
            scored = scoredFrames.load();
            state.SetIterationTime(allMs / 1e3);
            cpu = CpuMs() - cpu0;
            kept = store ? static_cast<double>(store->Bytes()) / (1 << 20) : 0;
        }
        closed = StatusMb("VmRSS:") - before;
        const double floorCpu0 = CpuMs();
        floor = FloorMs(card, n);
        floorCpu = CpuMs() - floorCpu0;
    }
    state.counters["first_ms"] = first;
    state.counters["last_ms"] = last;
    state.counters["floor_ms"] = floor;
    state.counters["x_floor"] = last / floor;
    state.counters["peak_mb"] = peak;
    state.counters["held_mb"] = held;
    state.counters["closed_mb"] = closed;
    state.counters["scored"] = scored;
    state.counters["cpu_ms_frame"] = cpu / n;
    state.counters["floor_cpu_ms_frame"] = floorCpu / n;
    state.counters["kept_mb"] = kept;
    std::error_code ec;
    fs::remove_all(storeDir, ec);
}

// A bare TurboJPEG decode of the file at 1/8 scale, in milliseconds: the
// floor of a first picture.
double EighthDecodeMs(const fs::path& path) {
    const auto t0 = Clock::now();
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space) == 0) {
        const int sw = (w + 7) / 8, sh = (h + 7) / 8;
        std::vector<unsigned char> px(static_cast<std::size_t>(sw) * sh * 4);
        tjDecompress2(tj, bytes.data(), bytes.size(), px.data(), sw, 0, sh, TJPF_RGBA, 0);
        benchmark::DoNotOptimize(px.data());
    }
    tjDestroy(tj);
    return Ms(t0, Clock::now());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The first frame on screen of a card of n frames: each iteration starts a
// session like the desk program's and ends it once a frame is shown. Paired
// with its floor, a bare 1/8-scale decode of the card's first frame timed
// right before each session. Counters: first_ms and floor_ms (medians),
// first_max_ms and floor_max_ms over the iterations.
void BM_FirstFrame(benchmark::State& state) {
    Card& card = TheCard();
    if (card.Error) return state.SkipWithError(card.Error);
    const int n = static_cast<int>(state.range(0));
    std::vector<CardFrame> frames;
    for (int i = 0; i < n; ++i) {
        const fs::path& p = card.Files[static_cast<std::size_t>(i)];
        frames.push_back({p.string(), p.filename().string(), std::chrono::sys_seconds(std::chrono::seconds(i)),
                          static_cast<std::int64_t>(fs::file_size(p)), std::nullopt});
    }
    std::vector<double> firsts, floors;
    for (auto _ : state) {
        floors.push_back(EighthDecodeMs(card.Files.front()));
        std::promise<double> shown;
        std::atomic<bool> once{false};
        {
            ImportSession session(frames, *card.Engine, kWorkers, ImportSession::KeepBytes);
            session.OnChanged([&](FrameData& f, FrameEvent e) {
                if (e == FrameEvent::Shown && !once.exchange(true)) shown.set_value(f.ShownMs);
            });
            session.Start();
            firsts.push_back(shown.get_future().get());
            state.SetIterationTime(firsts.back() / 1e3);
        }
    }
    state.counters["first_ms"] = Median(firsts);
    state.counters["first_max_ms"] = *std::max_element(firsts.begin(), firsts.end());
    state.counters["floor_ms"] = Median(floors);
    state.counters["floor_max_ms"] = *std::max_element(floors.begin(), floors.end());
}

BENCHMARK(BM_FirstFrame)->Arg(40)->Arg(120)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

BENCHMARK(BM_ScoreCard)
    ->Args({40, 0})
    ->Args({40, 1})
    ->Args({120, 0})
    ->Args({120, 1})
    ->Args({300, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
