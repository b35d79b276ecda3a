#pragma once

#include <string>
#include <string_view>

#include "core/models/model_manifest.h"

namespace selvano {

// One model folder with the manifest that names its files. Read-only after
// construction; PathOf may be called from any thread.
class ModelStore {
public:
    ModelStore(std::string dir, ModelManifest manifest);

    const std::string& Dir() const { return dir_; }
    const ModelManifest& Manifest() const { return manifest_; }

    // Dir joined with the entry's relative file path; not checked for
    // existence. Throws KeyNotFoundError "model yok: <id>".
    std::string PathOf(std::string_view id) const;

    // SELVANO_MODELS when set and not empty, else "models" beside the
    // program when that folder exists, else ~/lab-data/selvano/models.
    // Reads the environment and the file system on every call.
    static std::string DefaultDirectory();

private:
    std::string dir_;
    ModelManifest manifest_;
};

}  // namespace selvano
