/*
 * Supplies the analysis tests with model pools and decoded photographs. A test takes either a
 * fresh pool over generated models from ContractPool or the one process-wide pool from RealPool,
 * which can be null, so the skip macro has to run before that pointer is used. LoadPhoto decodes a
 * file to RGBA with libpng or TurboJPEG and throws when it cannot.
 */
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/imaging/source_image.h"
#include "core/models/ort_pool.h"

namespace selvano::test {

namespace fs = std::filesystem;

inline fs::path SharedData() { return fs::path(SELVANO_SHARED_DATA); }

// A pool over a folder of generated contract models, each id mapped to a file.
inline std::unique_ptr<OrtPool> ContractPool(std::vector<std::pair<std::string, std::string>> files) {
    ModelManifest m;
    for (auto& [id, file] : files) {
        ModelEntry e;
        e.Id = id;
        e.File = file;
        m.Models.push_back(e);
    }
    return std::make_unique<OrtPool>(ModelStore(SELVANO_TEST_MODELS, m), OrtOptions{2, false});
}

// The pool over the shared model folder, found through SELVANO_MODELS as the
// program would; null when the folder or the two analysis models are absent.
inline OrtPool* RealPool() {
    // The lambda runs once, on the first call, and its result is kept for the process. A null is
    // kept too, so models added during a run go unnoticed.
    static std::unique_ptr<OrtPool> pool = [] {
        fs::path dir = SharedData() / "models";
        // Has to come before DefaultDirectory() for the folder to be found. The final 1 replaces a
        // value already present in the environment.
        setenv("SELVANO_MODELS", dir.c_str(), 1);
        ModelStore store(ModelStore::DefaultDirectory(), ModelManifest::LoadEmbedded());
        for (const char* id : {"yunet", "face-landmarker"})
            if (!fs::exists(store.PathOf(id))) return std::unique_ptr<OrtPool>();
        return std::make_unique<OrtPool>(std::move(store), OrtOptions{2, false});
    }();
    return pool.get();
}

// A macro, since GTEST_SKIP returns from the function it stands in; in a helper it would end the
// helper and let the test go on.
#define SELVANO_REQUIRE_REAL_MODELS()                                                              \
    if (::selvano::test::RealPool() == nullptr)                                                   \
    GTEST_SKIP() << "shared model folder absent: " << (::selvano::test::SharedData() / "models")

// 8-bit RGBA decode of a JPEG or PNG test photo, as stored (no EXIF turn).
inline SourceImage LoadPhoto(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) throw std::runtime_error("cannot read " + path.string());
    if (path.extension() == ".png") {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            throw std::runtime_error("bad png " + path.string());
        // Set after the header is read, because that call fills in the file's own format.
        // PNG_IMAGE_SIZE then gives width * height * 4 bytes.
        image.format = PNG_FORMAT_RGBA;
        PixelVector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr))
            throw std::runtime_error("bad png " + path.string());
        return SourceImage(static_cast<int>(image.width), static_cast<int>(image.height), std::move(px));
    }
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space) != 0) {
        tjDestroy(tj);
        throw std::runtime_error("bad jpeg " + path.string());
    }
    // Widening w first keeps the product in size_t instead of int.
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    int rc = tjDecompress2(tj, bytes.data(), bytes.size(), px.data(), w, 0, h, TJPF_RGBA, 0);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("bad jpeg " + path.string());
    return SourceImage(w, h, std::move(px));
}

}  // namespace selvano::test
