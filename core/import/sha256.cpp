/*
 * Hashes a byte span in one OpenSSL call and turns the digest into lower-case hex text.
 */
#include "core/import/sha256.h"

#include <openssl/evp.h>

#include "core/base/errors.h"

namespace selvano {

namespace {

std::string HexOf(const unsigned char* md, unsigned n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (unsigned i = 0; i < n; ++i) {
        // High nibble first, so byte 0xA7 becomes "a7".
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    // Sized for OpenSSL's largest digest; n receives the length actually written, 32 here.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr)) throw IoError("sha256 failed");
    return HexOf(md, n);
}

}  // namespace selvano
