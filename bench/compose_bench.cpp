// Composition of a 2000 x 2600 master to three photo specifications with
// their JPEG encoding, as a processing run does it. The floor in the same
// run is the bare TurboJPEG encoding of the same photos at the same
// qualities ("encode_ms"); "x_encode" is the whole over the floor. The
// argument is Par::Threads.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/compose/composer.h"
#include "core/imaging/par.h"
#include "core/specs/spec_db.h"
#include "tests/compose/synthetic_master.h"

namespace selvano {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kSpecs[] = {"tr-biometric", "us-passport-visa", "schengen-visa"};

struct Fixture {
    SpecDb Db = SpecDb::LoadEmbedded();
    test::SyntheticMaster Shape = Layout();
    MasterImage Master = Shape.Build();
    GeometryInfo Geometry = Shape.Geometry();

    // A 900 px head in a 2000 x 2600 master, the size the job service's
    // options give for a large head, with some texture for the encoder.
    static test::SyntheticMaster Layout() {
        test::SyntheticMaster m;
        m.W = 2000;
        m.H = 2600;
        m.CrownY = 270;
        m.ChinY = 1170;
        m.EyeY = 720;
        m.Noise = 0.05f;
        return m;
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

double BareEncodeSeconds(const Bitmap& image, int quality) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const auto t0 = Clock::now();
    tjCompress2(tj, image.Pixels.data(), image.Width, static_cast<int>(image.RowBytes), image.Height, TJPF_RGBA,
                &buf, &size, TJSAMP_420, quality, 0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    tjFree(buf);
    tjDestroy(tj);
    return s;
}

void BM_ComposeThreeSpecs(benchmark::State& state) {
    Fixture& f = Data();
    Par::Threads = static_cast<int>(state.range(0));
    std::size_t bytes = 0;
    std::vector<ComposeResult> last;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        last.clear();
        bytes = 0;
        for (const char* id : kSpecs) {
            const PhotoSpec& spec = f.Db.Get(id);
            ComposeResult r = Composer::Compose(f.Master, f.Geometry, spec);
            const std::optional<std::int32_t> maxKb = spec.Digital ? spec.Digital->MaxKb : std::nullopt;
            bytes += Composer::EncodeJpeg(r.Image, r.Dpi, 95, maxKb).size();
            last.push_back(std::move(r));
        }
        benchmark::DoNotOptimize(bytes);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    Par::Threads = 1;

    // The result still has to be right after timing.
    if (last.size() != 3 || last[0].Image.Width != 591 || last[0].Image.Height != 709 ||
        last[1].Image.Width != 600 || std::abs(last[0].HeadMm - 34) > 1e-6) {
        state.SkipWithError("wrong composition");
        return;
    }
    double floor = 0;
    for (const auto& r : last) floor += BareEncodeSeconds(r.Image, 95);
    state.counters["encode_ms"] = floor * 1e3;
    state.counters["jpeg_kb"] = static_cast<double>(bytes) / 1024;
    state.counters["x_encode"] = total / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_ComposeThreeSpecs)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeOnly(benchmark::State& state) {
    Fixture& f = Data();
    Par::Threads = static_cast<int>(state.range(1));
    const PhotoSpec& spec = f.Db.Get(kSpecs[state.range(0)]);
    for (auto _ : state) {
        ComposeResult r = Composer::Compose(f.Master, f.Geometry, spec);
        benchmark::DoNotOptimize(r.Image.Pixels.data());
    }
    Par::Threads = 1;
    state.SetLabel(kSpecs[state.range(0)]);
}
BENCHMARK(BM_ComposeOnly)
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
