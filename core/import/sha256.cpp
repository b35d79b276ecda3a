#include "core/import/sha256.h"

#include <openssl/evp.h>

#include "core/base/errors.h"

namespace selvano {

namespace {

std::string HexOf(const unsigned char* md, unsigned n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (unsigned i = 0; i < n; ++i) {
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr)) throw IoError("sha256 failed");
    return HexOf(md, n);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || !EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr)) {
        EVP_MD_CTX_free(ctx_);
        throw IoError("sha256 failed");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    if (!EVP_DigestUpdate(ctx_, bytes.data(), bytes.size())) throw IoError("sha256 failed");
}

std::string Sha256::Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_DigestFinal_ex(ctx_, md, &n)) throw IoError("sha256 failed");
    return HexOf(md, n);
}

}  // namespace selvano
