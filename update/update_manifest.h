#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"
#include "update/envelope.h"

namespace selvano {

// One downloadable file of a release.
struct UpdateFile {
    std::string Platform;
    std::string Url;
    // The exact length in bytes.
    std::int64_t Size = 0;
    // 64 hexadecimal digits.
    std::string Sha256;

    bool operator==(const UpdateFile&) const = default;
};

constexpr auto JsonMembers(const UpdateFile*) {
    return std::tuple{JsonMember("platform", &UpdateFile::Platform), JsonMember("url", &UpdateFile::Url),
                      JsonMember("size", &UpdateFile::Size), JsonMember("sha256", &UpdateFile::Sha256)};
}

// The payload of an "update" envelope. PublishedAt and Iat are carried but
// decide nothing.
struct UpdateManifest {
    std::string Channel;
    std::string Version;
    std::int64_t PublishedAt = 0;
    std::int64_t Iat = 0;
    std::string NotesTr;
    std::string NotesEn;
    std::vector<UpdateFile> Files;

    bool operator==(const UpdateManifest&) const = default;
};

constexpr auto JsonMembers(const UpdateManifest*) {
    return std::tuple{JsonMember("channel", &UpdateManifest::Channel),
                      JsonMember("version", &UpdateManifest::Version),
                      JsonMember("published_at", &UpdateManifest::PublishedAt),
                      JsonMember("iat", &UpdateManifest::Iat),
                      JsonMember("notes_tr", &UpdateManifest::NotesTr),
                      JsonMember("notes_en", &UpdateManifest::NotesEn),
                      JsonMember("files", &UpdateManifest::Files)};
}

// The reply body of the update endpoint.
struct UpdateResponse {
    std::optional<Envelope> Update;

    bool operator==(const UpdateResponse&) const = default;
};

constexpr auto JsonMembers(const UpdateResponse*) {
    return std::tuple{JsonMember("update", &UpdateResponse::Update)};
}

}  // namespace selvano
