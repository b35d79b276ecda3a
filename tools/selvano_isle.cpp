// selvano-isle: one frame through the whole chain without the desk program.
// Processes the photo for every photo of a print package, writes the master,
// the photos, their compliance files and the recipe into the output folder,
// then lays the package out and writes its sheet as a PDF beside them.
//
//   selvano-isle <photo> <output folder> [--package ID] [--workers N]
//
// Models come from SELVANO_MODELS (or the usual model folder). Exit 0 when
// the run is "ok", 1 otherwise, 2 for a bad command line.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/core_json.h"
#include "core/models/model_manifest.h"
#include "core/models/model_store.h"
#include "core/pipeline/processor.h"
#include "core/print/layout_engine.h"
#include "core/print/package_catalog.h"
#include "core/print/paper.h"
#include "core/print/sheet_image.h"
#include "core/print/sheet_renderer.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

int Usage() {
    std::cerr << "kullanım: selvano-isle <fotoğraf> <çıktı klasörü> [--package ID] [--workers N]\n";
    return 2;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int Run(int argc, char** argv) {
    std::vector<std::string> plain;
    std::string packageId = "biyo4";
    int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--package" || a == "--workers") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--package") {
                packageId = v;
            } else {
                try {
                    workers = std::clamp(std::stoi(v), 1, 64);
                } catch (const std::exception&) {
                    return Usage();
                }
            }
        } else if (a.starts_with("--")) {
            return Usage();
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) return Usage();
    const fs::path photo = plain[0];
    const fs::path outDir = plain[1];

    auto specs = std::make_shared<const SpecDb>(SpecDb::LoadEmbedded());
    const PackageCatalog catalog = PackageCatalog::Parse(PackageCatalog::DefaultJson(), specs);
    const auto& packages = catalog.Packages();
    const auto package = std::find_if(packages.begin(), packages.end(),
                                      [&](const PackageDef& p) { return p.Id == packageId; });
    if (package == packages.end()) {
        std::cerr << "bilinmeyen paket: " << packageId << "\n";
        return 2;
    }

    Processor processor(ModelStore(ModelStore::DefaultDirectory(), ModelManifest::LoadEmbedded()), workers);
    ProcessOptions options;
    for (const PackageItemDef& item : package->Items) {
        if (std::find(options.Specs.begin(), options.Specs.end(), item.Spec) == options.Specs.end())
            options.Specs.push_back(item.Spec);
    }
    options.OutDir = outDir.string();
    // Hair refinement needs its own model; without the file the run keeps
    // the plain matte instead of failing.
    options.Matte = MatteOptions{};
    if (!fs::exists(processor.Pool().Store().PathOf("vitmatte-s"))) {
        options.Matte->HairPlusAuto = false;
        std::cerr << "not: vitmatte-s modeli yok, saç iyileştirmesi kapalı\n";
    }
    const ProcessResult result = processor.Process(photo.string(), nullptr, options);
    std::cout << CoreJson::Write(result.Summary) << "\n";
    if (result.Summary.Status != "ok" || !result.Recipe) {
        std::cerr << "işlenemedi: " << result.Summary.Error.value_or(result.Summary.Status) << "\n";
        return 1;
    }

    // The sheet takes the photos as they were written, JPEG bytes and all.
    const fs::path folder = Processor::WorkFolder(outDir.string(), photo.string());
    std::map<std::string, SheetImagePtr> photos;
    for (const OutputInfo& out : result.Recipe->Outputs) {
        photos[out.Spec] = SheetImage::FromJpeg(ReadBytes(folder / out.File));
    }
    const SheetLayout layout = catalog.Layout(*package);
    const int dpi = 300;
    const CellImageFn cells = SheetRenderer::CellImageCacheMulti(
        [&](const std::string& id) { return photos.at(id); },
        [&](const std::string& id) { return catalog.SizeOf(id); }, dpi);
    RenderOptions render;
    render.CutLines = true;
    render.Caption = package->Name;
    const fs::path pdf = folder / (package->Id + ".pdf");
    SheetRenderer::WritePdf(pdf.string(), layout.Paper,
                            [&](cairo_t* canvas) { SheetRenderer::Draw(canvas, layout, cells, render); }, dpi,
                            package->Name);
    std::cout << "sayfa: " << pdf.string() << "\n";
    return 0;
}

}  // namespace
}  // namespace selvano

int main(int argc, char** argv) {
    try {
        return selvano::Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "hata: " << e.what() << "\n";
        return 1;
    }
}
