#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/imaging/rgb.h"
#include "core/models/ort_pool.h"

namespace selvano::test {

// A pool over the generated matting models; ids without a file map to a
// file that does not exist.
inline std::unique_ptr<OrtPool> MattePool(std::vector<std::pair<std::string, std::string>> files) {
    ModelManifest m;
    for (const char* id : {"modnet-int8", "birefnet-lite-dc", "vitmatte-s"}) {
        ModelEntry e;
        e.Id = id;
        e.File = std::string("absent-") + id + ".onnx";
        for (auto& [fid, file] : files)
            if (fid == id) e.File = file;
        m.Models.push_back(e);
    }
    return std::make_unique<OrtPool>(ModelStore(SELVANO_MATTE_MODELS, m), OrtOptions{2, false});
}

// One colour everywhere.
inline Rgb Flat(int w, int h, float r, float g, float b) {
    Rgb img(w, h);
    std::fill(img.R.begin(), img.R.end(), r);
    std::fill(img.G.begin(), img.G.end(), g);
    std::fill(img.B.begin(), img.B.end(), b);
    return img;
}

}  // namespace selvano::test
