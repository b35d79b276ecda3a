// Sheet output at print sizes. Each benchmark also times a memcpy of as many
// bytes as it reads plus writes, in the same run, and reports the ratio as
// "x_memcpy". The argument is Par::Threads.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/imaging/par.h"
#include "core/print/jpeg_dpi.h"
#include "core/print/layout_engine.h"
#include "core/print/package_catalog.h"
#include "core/print/sheet_renderer.h"

namespace selvano {
namespace {

using bench::Clock;

Bitmap Noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Bitmap b(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    for (auto& v : b.Pixels) v = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 3; i < b.Pixels.size(); i += 4) b.Pixels[i] = 255;
    return b;
}

template <typename Kernel, typename Check>
void Run(benchmark::State& state, std::size_t bytes, Kernel&& kernel, Check&& check) {
    bench::RunAgainstMemcpy(state, bytes, kernel, check);
}

const PhotoSize Bio{"tr-biometric", "B", 50, 60};

// A camera-size frame cut and resampled to a 50x60 mm photo at 300 dpi.
void BM_PrepareCell(benchmark::State& state) {
    static const SheetImagePtr src = SheetImage::FromBitmap(Noise(4000, 3000, 1));
    Run(state, 4000u * 3000 * 4 + 591u * 709 * 4,
        [&] { return SheetRenderer::PrepareCellImage(src, 300, 50, 60); },
        [](const SheetImagePtr& r) { return r->Pixels.Width == 591 && r->Pixels.Height == 709; });
}

struct Sheet {
    SheetLayout Layout = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    SheetImagePtr Photo = SheetImage::FromJpeg(SheetImage::EncodeJpeg(Noise(591, 709, 2), 92));
    SheetDrawing Drawing() const {
        return [this](cairo_t* cr) {
            RenderOptions o;
            o.CutLines = true;
            o.Caption = "İş ABC-2501-01";
            SheetRenderer::Draw(cr, Layout, [this](const Cell&) { return Photo; }, o);
        };
    }
};

// The 10x15 sheet of four photos as a 300 dpi bitmap.
void BM_SheetBitmap(benchmark::State& state) {
    static const Sheet s;
    Run(state, 1181u * 1772 * 4, [&] { return SheetRenderer::RenderBitmap(s.Layout.Paper, s.Drawing(), 300); },
        [](const Bitmap& b) { return b.Width == 1181 && b.Height == 1772; });
}

// The same sheet as a JPEG file's bytes with its density.
void BM_SheetJpeg(benchmark::State& state) {
    static const Sheet s;
    Run(state, 1181u * 1772 * 4,
        [&] {
            return JpegDpi::SetDensity(
                SheetImage::EncodeJpeg(SheetRenderer::RenderBitmap(s.Layout.Paper, s.Drawing(), 300), 95), 300);
        },
        [](const std::vector<std::uint8_t>& j) { return j.size() > 1000 && j[13] == 1; });
}

// The same sheet as a one-page PDF with the photo's JPEG embedded as it is.
void BM_SheetPdf(benchmark::State& state) {
    static const Sheet s;
    const std::string path = "/tmp/selvano-bench-" + std::to_string(::getpid()) + ".pdf";
    Run(state, s.Photo->Jpeg->size(),
        [&] {
            SheetRenderer::WritePdf(path, s.Layout.Paper, s.Drawing(), 300, "Selvano ABC-2501-01");
            return path;
        },
        [](const std::string& p) { return ::access(p.c_str(), R_OK) == 0; });
    ::unlink(path.c_str());
}

// Layouts of every built-in package.
void BM_LayoutBuiltIn(benchmark::State& state) {
    static const PackageCatalog c =
        PackageCatalog::Parse(PackageCatalog::DefaultJson(), std::make_shared<const SpecDb>(SpecDb::LoadEmbedded()));
    Run(state, 64,
        [&] {
            std::size_t cells = 0;
            for (const PackageDef& p : c.Packages()) cells += c.Layout(p).Cells.size();
            return cells;
        },
        [](std::size_t cells) { return cells == 4 + 6 + 6 + 8 + 12 + 6 + 1; });
}

BENCHMARK(BM_PrepareCell)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SheetBitmap)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SheetJpeg)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SheetPdf)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayoutBuiltIn)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
