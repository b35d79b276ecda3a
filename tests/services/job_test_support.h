#pragma once

// Fixtures of the import session and job service tests: a scratch folder,
// the shared photos, a model folder with the real analysis models and a
// quick stand-in matting model, and the collaborators of the job service.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/services/job_service.h"
#include "archive/index/job_archive.h"
#include "core/models/model_manifest.h"
#include "core/models/model_store.h"
#include "core/pipeline/processor.h"

namespace selvano::test {

namespace fs = std::filesystem;

inline fs::path SharedData() { return fs::path(SELVANO_SHARED_DATA); }
inline fs::path Photo(const std::string& name) { return SharedData() / "photos" / name; }
inline fs::path SharedModels() { return SharedData() / "models"; }

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "selvano-jobs-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline bool AnalysisModelsPresent() {
    return fs::exists(SharedModels() / "yunet") && fs::exists(SharedModels() / "face_landmarker");
}

// The shared analysis and embedding models with the tiny matting model of
// the matting tests (alpha = red plane) in MODNet's place: a processing run
// in about a second. Only the matting differs from the real chain.
inline fs::path QuickModels(const fs::path& dir) {
    const fs::path models = dir / "models";
    fs::create_directories(models / "modnet");
    for (const char* sub : {"yunet", "face_landmarker", "sface"})
        if (fs::exists(SharedModels() / sub)) fs::create_directory_symlink(SharedModels() / sub, models / sub);
    fs::copy_file(fs::path(SELVANO_MATTE_MODELS) / "modnet_red.onnx", models / "modnet" / "modnet_qdq_pct_cc0.onnx");
    return models;
}

inline std::unique_ptr<Processor> MakeProcessor(const fs::path& models, int workers = 4) {
    return std::make_unique<Processor>(ModelStore(models.string(), ModelManifest::LoadEmbedded()), workers);
}

inline ArchiveOptions ArchiveIn(const fs::path& dir) {
    ArchiveOptions o;
    o.IndexDir = (dir / "dizin").string();
    o.BufferDir = (dir / "tampon").string();
    o.Studio = "ABC";
    return o;
}

// The job service over one index, the built-in specifications and
// packages, and one engine; LAN releases are recorded (or refused).
struct JobWorld {
    explicit JobWorld(const fs::path& dir, Processor* engine)
        : Settings(dir / "ayarlar"),
          Specs(std::make_shared<SpecDb>(SpecDb::LoadEmbedded())),
          Catalog(std::make_shared<PackageCatalog>(PackageCatalog::Load(Settings.string(), Specs))),
          Archive(JobArchive::Open(ArchiveIn(dir), {}, false, false)),
          Engine(engine) {
        fs::create_directories(Settings);
    }

    JobService Service() {
        JobServices s;
        s.Archive = [this] { return Archive; };
        s.Specs = [this] { return std::shared_ptr<const SpecDb>(Specs); };
        s.Catalog = [this] { return std::shared_ptr<const PackageCatalog>(Catalog); };
        s.Engine = [this] { return std::shared_ptr<Processor>(std::shared_ptr<Processor>(), Engine); };
        s.ReserveNumber = [this] { return Archive->Reserve(); };
        s.LanReleased = [this](const std::string& no) {
            Released.push_back(no);
            if (LanRefuses) throw InvalidOperationError(no + " is not reserved by this PC");
        };
        s.SettingsDir = Settings.string();
        return JobService(std::move(s));
    }

    const PackageDef& Package(const std::string& id) const {
        for (const PackageDef& p : Catalog->Packages())
            if (p.Id == id) return p;
        throw std::runtime_error("no package " + id);
    }

    fs::path Settings;
    std::shared_ptr<SpecDb> Specs;
    std::shared_ptr<PackageCatalog> Catalog;
    std::shared_ptr<JobArchive> Archive;
    Processor* Engine;
    std::vector<std::string> Released;
    bool LanRefuses = false;
};

}  // namespace selvano::test
