/*
 * Wraps an OpenSSL digest context as a one-way stream: construct, update any number of times, then
 * take the digest once. The done flag enforces that order, and the static Hex helpers run the
 * whole sequence on a single buffer.
 */
#include "core/hash/sha256.h"

#include <openssl/evp.h>

#include "core/base/errors.h"

namespace selvano {

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
    bool done = false;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the context is freed here;
        // EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(ctx_->md);
        throw InvalidOperationError("SHA-256 could not be initialised");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_->md); }

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    if (ctx_->done) throw InvalidOperationError("SHA-256 already finished");
    if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

void Sha256::Update(std::string_view bytes) {
    Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Sha256::HexDigest() {
    if (ctx_->done) throw InvalidOperationError("SHA-256 already finished");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, digest, &len);
    ctx_->done = true;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High four bits first, so byte 0x3f becomes "3f" and leading zeros are kept.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string Sha256::Hex(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.Update(bytes);
    return h.HexDigest();
}

std::string Sha256::Hex(std::string_view bytes) {
    Sha256 h;
    h.Update(bytes);
    return h.HexDigest();
}

}  // namespace selvano
