#pragma once

#include <stdlib.h>

#include <filesystem>

namespace selvano::testing {

// The shared analysis models with the quick matting stand-in, as a model
// folder under root, and SELVANO_MODELS pointing at it. False, and nothing
// made, when the shared models are absent.
inline bool QuickModels(const std::filesystem::path& shared, const std::filesystem::path& matte,
                        const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    for (const char* sub : {"yunet", "face_landmarker", "sface"})
        if (!fs::exists(shared / "models" / sub)) return false;
    const fs::path models = root / "models";
    fs::create_directories(models / "modnet");
    for (const char* sub : {"yunet", "face_landmarker", "sface"})
        fs::create_directory_symlink(shared / "models" / sub, models / sub);
    fs::copy_file(matte / "modnet_red.onnx", models / "modnet" / "modnet_qdq_pct_cc0.onnx");
    ::setenv("SELVANO_MODELS", models.string().c_str(), 1);
    return true;
}

}  // namespace selvano::testing
