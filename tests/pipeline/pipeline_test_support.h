#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/models/model_manifest.h"
#include "core/models/model_store.h"
#include "core/pipeline/processor.h"

namespace selvano::test {

namespace fs = std::filesystem;

inline fs::path SharedData() { return fs::path(SELVANO_SHARED_DATA); }
inline fs::path Photo(const char* name) { return SharedData() / "photos" / name; }

// SELVANO_MODELS when set, else the shared model folder.
inline fs::path ModelsDir() {
    const char* env = std::getenv("SELVANO_MODELS");
    return env && *env ? fs::path(env) : SharedData() / "models";
}

// A store over the model folder; nullopt when the analysis models are absent.
inline std::optional<ModelStore> RealStore(const fs::path& dir = ModelsDir()) {
    ModelStore store(dir.string(), ModelManifest::LoadEmbedded());
    for (const char* id : {"yunet", "face-landmarker"})
        if (!fs::exists(store.PathOf(id))) return std::nullopt;
    return store;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "selvano-pipeline-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace selvano::test
