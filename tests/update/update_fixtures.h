/*
 * Builds the inputs that the update tests share, from single manifest entries up to complete reply
 * bodies, along with a fake installation and a temporary folder. The builders form a chain:
 * FileFor describes a body, Manifest collects the entries, and ReplyFor writes that as JSON, signs
 * it through SignEnvelope and wraps it in a response. StoreWith is the other side of that chain
 * and has to get the same key pair and key id, or the checker refuses what was signed.
 */
#pragma once

// Signed envelopes and manifests made with a key pair of the test's own.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/hash/sha256.h"
#include "tests/update/ed25519_support.h"
#include "update/b64.h"
#include "update/self_update.h"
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
    // The signature covers Typ and the encoded payload, so both must be set before this line.
    // Changing either afterwards breaks it, whereas Alg and Kid can be changed without touching
    // it.
    e.Sig = B64::Encode(key.Sign(Envelope::SigningInput(e.Typ, e.Payload)));
    return e;
}

// The default id is the one ReplyFor signs under.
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

// Size and hash come from the body given here. A test that wants a mismatch lets the server send
// other bytes.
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

// An AppImage installation in root that can replace itself: the file
// Selvano.AppImage (a script writing "old" into root/marker), its mount in
// root/mnt and a mount table that shows it.
inline SelfUpdateEnvironment FakeAppImage(const std::string& root) {
    const std::string appImage = root + "/Selvano.AppImage";
    const std::string appDir = root + "/mnt";
    // The path stands in single quotes inside the script, so root must not contain one.
    std::ofstream(appImage, std::ios::binary) << "#!/bin/sh\necho old > '" + root + "/marker'\n";
    ::chmod(appImage.c_str(), 0755);
    std::filesystem::create_directories(appDir + "/usr/bin");
    std::ofstream(appDir + "/usr/bin/selvano", std::ios::binary);
    // Two lines in the form of /proc/self/mountinfo. The second ties appDir to the image: its type
    // is a fuse type ending in the image's file name, and its source is that name.
    std::ofstream(root + "/mountinfo", std::ios::binary)
        << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
           "99 22 0:51 / " + appDir +
               " ro,nosuid,nodev,relatime shared:40 - fuse.Selvano.AppImage Selvano.AppImage "
               "ro,user_id=0,group_id=0\n";
    SelfUpdateEnvironment env;
    env.AppImage = appImage;
    env.AppDir = appDir;
    env.Executable = appDir + "/usr/bin/selvano";
    env.MountInfo = root + "/mountinfo";
    return env;
}

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's in place, which is why it gets the
        // string's own writable buffer.
        std::string t = (std::filesystem::temp_directory_path() / "selvano-update-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path_ = t;
    }
    ~TempDir() {
        // With the error code a failed removal is ignored; an exception leaving a destructor would
        // end the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace selvano::testing
