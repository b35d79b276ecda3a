#include "core/models/model_manifest.h"

#include <nlohmann/json.hpp>

#include "core/base/errors.h"

namespace selvano {

std::string_view EmbeddedModelsJson();

namespace {

using nlohmann::json;

template <typename T>
void Read(const json& o, const char* name, T& out) {
    auto it = o.find(name);
    if (it != o.end() && !it->is_null()) it->get_to(out);
}

void Read(const json& o, const char* name, std::optional<std::string>& out) {
    auto it = o.find(name);
    if (it != o.end() && !it->is_null()) out = it->get<std::string>();
}

ModelManifest Parse(std::string_view text) {
    json doc = json::parse(text);
    if (doc.is_null()) throw InvalidDataError("models.json boş");
    ModelManifest manifest;
    Read(doc, "manifest_version", manifest.ManifestVersion);
    if (auto it = doc.find("models"); it != doc.end() && it->is_array()) {
        for (const json& m : *it) {
            ModelEntry e;
            Read(m, "id", e.Id);
            Read(m, "file", e.File);
            Read(m, "version", e.Version);
            Read(m, "sha256", e.Sha256);
            Read(m, "size", e.Size);
            Read(m, "license", e.License);
            Read(m, "source_url", e.SourceUrl);
            Read(m, "upstream_url", e.UpstreamUrl);
            Read(m, "upstream_sha256", e.UpstreamSha256);
            Read(m, "license_evidence", e.LicenseEvidence);
            Read(m, "derived_from", e.DerivedFrom);
            Read(m, "derive", e.Derive);
            Read(m, "note", e.Note);
            Read(m, "required", e.Required);
            manifest.Models.push_back(std::move(e));
        }
    }
    return manifest;
}

}  // namespace

ModelManifest ModelManifest::LoadEmbedded() {
    std::string_view text = EmbeddedModelsJson();
    if (text.empty()) throw InvalidOperationError("models.json gömülü değil");
    return Parse(text);
}

const ModelEntry& ModelManifest::Get(std::string_view id) const {
    for (const ModelEntry& e : Models)
        if (e.Id == id) return e;
    throw KeyNotFoundError("model yok: " + std::string(id));
}

}  // namespace selvano
