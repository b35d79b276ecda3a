// Composition of a 2000 x 2600 master to three photo specifications with
// their JPEG encoding, as a processing run does it. The floor in the same
// run is the bare TurboJPEG encoding of the same photos at the same
// qualities ("encode_ms"); "x_encode" is the whole over the floor. The
// argument is Par::Threads.
//
// The master PNG of the same master (BM_MasterPng, argument Par::Threads):
// the floor is one libpng pass over the same RGBA rows with the same
// settings ("libpng_ms", single-threaded, as the file was once written);
// "x_libpng" is the whole save, hash included, over it.
//
// The engine's tail (BM_SaveWhileComposing): that save beside the
// composition and encoding of two photos, 4 workers.

#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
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

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// One libpng pass: Sub filter, level 3, sRGB chunk, into memory.
double LibpngSeconds(const std::vector<std::uint8_t>& rgba, int w, int h, std::size_t& size) {
    std::vector<std::uint8_t> out;
    out.reserve(rgba.size() / 2);
    const auto t0 = Clock::now();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rgba.data()) + static_cast<std::size_t>(y) * w * 4;
    png_set_write_fn(png, &out, AppendPng, [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    size = out.size();
    return s;
}

void BM_MasterPng(benchmark::State& state) {
    Fixture& f = Data();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("selvano-master-bench-" + std::to_string(getpid()) + ".png"))
            .string();
    Par::Threads = static_cast<int>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(f.Master.SavePng(path));
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    Par::Threads = 1;
    const std::size_t size = std::filesystem::file_size(path);

    // The file must decode to the master's bytes; those rows feed the floor.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const bool read = png_image_begin_read_from_file(&image, path.c_str()) != 0;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(read ? PNG_IMAGE_SIZE(image) : 0);
    const bool ok = read && png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    std::filesystem::remove(path);
    const std::size_t i = (1300 * 2000 + 1000);
    if (!ok || rgba[4 * i + 3] != Rgb::B8(f.Master.Alpha()[i]) || rgba[4 * i] != Rgb::B8(f.Master.Rgb().R[i])) {
        state.SkipWithError("wrong master PNG");
        return;
    }
    std::size_t floorSize = 0;
    const double floor = LibpngSeconds(rgba, 2000, 2600, floorSize);
    state.counters["libpng_ms"] = floor * 1e3;
    state.counters["png_mb"] = static_cast<double>(size) / (1 << 20);
    state.counters["libpng_mb"] = static_cast<double>(floorSize) / (1 << 20);
    state.counters["x_libpng"] = total / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_MasterPng)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The processing run's tail: the master PNG saved on a thread of its own
// while the two photos of a run are composed and encoded side by side, as
// the engine does it with 4 workers.
void BM_SaveWhileComposing(benchmark::State& state) {
    Fixture& f = Data();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("selvano-tail-bench-" + std::to_string(getpid()) + ".png"))
            .string();
    Par::Threads = 4;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = std::async(std::launch::async, [&] { return f.Master.SavePng(path); });
        std::vector<std::future<std::size_t>> photos;
        for (const char* id : {kSpecs[0], kSpecs[1]}) {
            photos.push_back(std::async(std::launch::async, [&f, id] {
                const PhotoSpec& spec = f.Db.Get(id);
                const ComposeResult r = Composer::Compose(f.Master, f.Geometry, spec);
                const std::optional<std::int32_t> maxKb = spec.Digital ? spec.Digital->MaxKb : std::nullopt;
                return Composer::EncodeJpeg(r.Image, r.Dpi, 95, maxKb).size();
            }));
        }
        bytes = 0;
        for (auto& p : photos) bytes += p.get();
        benchmark::DoNotOptimize(png.get());
    }
    Par::Threads = 1;
    std::filesystem::remove(path);
    state.counters["jpeg_kb"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_SaveWhileComposing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
