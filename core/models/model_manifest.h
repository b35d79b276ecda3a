#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// One model file of the manifest. Only Id and File are read by the program;
// Version and Sha256 travel into the recipe document, the rest is for whoever
// prepares the model folder.
struct ModelEntry {
    std::string Id;
    std::string File;
    std::string Version;
    std::string Sha256;
    std::int64_t Size = 0;
    std::string License;
    std::optional<std::string> SourceUrl;
    std::optional<std::string> UpstreamUrl;
    std::optional<std::string> UpstreamSha256;
    std::optional<std::string> LicenseEvidence;
    std::optional<std::string> DerivedFrom;
    std::optional<std::string> Derive;
    std::optional<std::string> Note;
    bool Required = false;

    bool operator==(const ModelEntry&) const = default;
};

// The model files known to the program. Read-only once loaded; safe to share
// between threads.
struct ModelManifest {
    int ManifestVersion = 0;
    std::vector<ModelEntry> Models;

    // The built-in manifest. Throws InvalidOperationError "models.json gömülü
    // değil" when the resource is missing and InvalidDataError "models.json
    // boş" when it is JSON null.
    static ModelManifest LoadEmbedded();

    // The first entry with exactly this id (case-sensitive). Throws
    // KeyNotFoundError "model yok: <id>".
    const ModelEntry& Get(std::string_view id) const;

    bool operator==(const ModelManifest&) const = default;
};

constexpr auto JsonMembers(const ModelEntry*) {
    return std::tuple{JsonMember("id", &ModelEntry::Id),
                      JsonMember("file", &ModelEntry::File),
                      JsonMember("version", &ModelEntry::Version),
                      JsonMember("sha256", &ModelEntry::Sha256),
                      JsonMember("size", &ModelEntry::Size),
                      JsonMember("license", &ModelEntry::License),
                      JsonMember("source_url", &ModelEntry::SourceUrl),
                      JsonMember("upstream_url", &ModelEntry::UpstreamUrl),
                      JsonMember("upstream_sha256", &ModelEntry::UpstreamSha256),
                      JsonMember("license_evidence", &ModelEntry::LicenseEvidence),
                      JsonMember("derived_from", &ModelEntry::DerivedFrom),
                      JsonMember("derive", &ModelEntry::Derive),
                      JsonMember("note", &ModelEntry::Note),
                      JsonMember("required", &ModelEntry::Required)};
}

constexpr auto JsonMembers(const ModelManifest*) {
    return std::tuple{JsonMember("manifest_version", &ModelManifest::ManifestVersion),
                      JsonMember("models", &ModelManifest::Models)};
}

}  // namespace selvano
