#pragma once

// Signed envelopes and manifests made with a key pair of the test's own.

#include <filesystem>
#include <string>

#include "core/hash/sha256.h"
#include "tests/update/ed25519_support.h"
#include "update/b64.h"
#include "update/envelope.h"
#include "update/trust_store.h"
#include "update/update_checker.h"
#include "update/update_manifest.h"

namespace selvano::testing {

inline const Bytes& TestSeed() {
    static const Bytes seed = FromHex("1f2e3d4c5b6a798897a6b5c4d3e2f10112233445566778899aabbccddeeff001");
    return seed;
}

inline Envelope SignEnvelope(const KeyPair& key, const std::string& kid, const std::string& typ,
                             const std::string& payloadJson) {
    Envelope e;
    e.Typ = typ;
    e.Alg = "Ed25519";
    e.Kid = kid;
    e.Payload = B64::Encode(std::span(reinterpret_cast<const std::uint8_t*>(payloadJson.data()), payloadJson.size()));
    e.Sig = B64::Encode(key.Sign(Envelope::SigningInput(e.Typ, e.Payload)));
    return e;
}

inline TrustStore StoreWith(const KeyPair& key, const std::string& kid = "selvano-release-1") {
    TrustStore s;
    s.Add(TrustedKey{kid, "Ed25519", key.Public});
    return s;
}

inline std::string DownloadUrl(const std::string& name) { return UpdateChecker::AllowedDownloadPrefix() + name; }

inline std::string DownloadHost() {
    std::string p = UpdateChecker::AllowedDownloadPrefix();
    return p.substr(8, p.find('/', 8) - 8);
}

inline UpdateFile FileFor(const std::string& name, const std::string& body) {
    return UpdateFile{"linux-x64", DownloadUrl(name), static_cast<std::int64_t>(body.size()), Sha256::Hex(body)};
}

inline UpdateManifest Manifest(const std::string& version, std::vector<UpdateFile> files) {
    UpdateManifest m;
    m.Channel = "stable";
    m.Version = version;
    m.PublishedAt = 1765900000;
    m.Iat = 1765900001;
    m.NotesTr = "Yenilikler";
    m.NotesEn = "News";
    m.Files = std::move(files);
    return m;
}

// The reply body of the update endpoint for a signed manifest.
inline std::string ReplyFor(const KeyPair& key, const UpdateManifest& m) {
    UpdateResponse r;
    r.Update = SignEnvelope(key, "selvano-release-1", "update", CoreJson::Write(m));
    return CoreJson::Write(r);
}

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "selvano-update-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace selvano::testing
