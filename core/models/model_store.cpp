#include "core/models/model_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace selvano {

namespace fs = std::filesystem;

ModelStore::ModelStore(std::string dir, ModelManifest manifest)
    : dir_(std::move(dir)), manifest_(std::move(manifest)) {}

std::string ModelStore::PathOf(std::string_view id) const {
    // Manifest paths use slashes, which are also this platform's separator.
    // Always below the folder, even for a path written with a leading slash.
    fs::path path = fs::path(dir_) / fs::path(manifest_.Get(id).File).relative_path();
    return path.string();
}

std::string ModelStore::DefaultDirectory() {
    const char* env = std::getenv("SELVANO_MODELS");
    if (env && *env) return env;

    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = exe.parent_path() / "models";
        if (fs::is_directory(beside, ec)) return beside.string();
    }

    fs::path base = "/";
    if (const char* home = std::getenv("HOME"); home && *home) {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    }
    return (base / "lab-data" / "selvano" / "models").string();
}

}  // namespace selvano
