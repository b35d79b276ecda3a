/*
 * Gives the Ed25519 tests a second opinion and the means to build signatures by hand. KeyPair
 * signs in the ordinary way through OpenSSL, and OpenSslVerify says what OpenSSL thinks of a
 * signature. For crafted ones, a test can take the secret scalar from KeyPair, combine it with its
 * own values in MulAddModL, and join the result to R bytes with Signature. Numbers pass between
 * these steps as OpenSSL big numbers, and bytes are little-endian.
 */
#pragma once

// Test-side Ed25519 helpers: OpenSSL as the signer and as the oracle, and the
// scalar arithmetic needed to craft signatures the strict verifier refuses.

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/ed25519.h"

namespace selvano::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
    Bytes out;
    // Takes two digits at a time, so "0aff" gives 0x0a, 0xff; an odd last digit is dropped. A pair
    // such as "zz" makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key pair from a 32-byte seed; Public and the secret scalar a as RFC 8032
// derives them.
struct KeyPair {
    // Must stay declared before Key: members are initialised in this order, and the key is made
    // from this copy of the seed.
    Bytes Seed;
    Bytes Public;
    Pkey Key;

    explicit KeyPair(std::span<const std::uint8_t> seed) : Seed(seed.begin(), seed.end()) {
        Key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Seed.data(), Seed.size()));
        if (!Key) throw std::runtime_error("EVP_PKEY_new_raw_private_key");
        Public.resize(32);
        std::size_t len = 32;
        EVP_PKEY_get_raw_public_key(Key.get(), Public.data(), &len);
    }

    Bytes Sign(std::span<const std::uint8_t> message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing; the whole message goes into the
        // single EVP_DigestSign call.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, Key.get());
        Bytes sig(64);
        std::size_t len = sig.size();
        if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1) {
            throw std::runtime_error("EVP_DigestSign");
        }
        return sig;
    }

    Ed25519::Num SecretScalar() const {
        std::array<std::uint8_t, 64> h{};
        SHA512(Seed.data(), Seed.size(), h.data());
        // Clears the low three bits and the top bit and sets bit 254, so the scalar is a multiple
        // of 8 from 2^254 up to 2^255. A last byte of 0x00 becomes 0x40, and 0xFF becomes 0x7F.
        // Only the first half of the hash is used, and it is not reduced modulo L.
        h[0] &= 248;
        h[31] &= 127;
        h[31] |= 64;
        return Ed25519::FromLittleEndian(std::span(h).first(32));
    }
};

// OpenSSL's own verification, the oracle.
inline bool OpenSslVerify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> sig) {
    if (pub.size() != 32) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // A mismatch gives 0 and other errors may give a negative value, so only exactly 1 counts as
    // verified.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

inline Ed25519::Num ScalarModL(const BIGNUM& v) {
    BN_CTX* c = BN_CTX_new();
    Ed25519::Num r(BN_new());
    // BN_nnmod gives a result from 0 to L - 1 even for a negative v, where BN_mod would keep the
    // sign.
    BN_nnmod(r.get(), &v, &Ed25519::L(), c);
    BN_CTX_free(c);
    return r;
}

// Computes r + k * a modulo L, the S half of an Ed25519 signature. With r = 3, k = 4 and a = 5 it
// gives 23.
inline Ed25519::Num MulAddModL(const BIGNUM& r, const BIGNUM& k, const BIGNUM& a) {
    BN_CTX* c = BN_CTX_new();
    Ed25519::Num t(BN_new());
    BN_mod_mul(t.get(), &k, &a, &Ed25519::L(), c);
    Ed25519::Num s(BN_new());
    BN_mod_add(s.get(), &r, t.get(), &Ed25519::L(), c);
    BN_CTX_free(c);
    return s;
}

// A signature R || S with the given R bytes and S.
inline Bytes Signature(std::span<const std::uint8_t> rBytes, const BIGNUM& s) {
    // Neither part is checked or reduced here, so an S of L or more goes to the encoder as it
    // stands.
    Bytes sig(rBytes.begin(), rBytes.end());
    auto sb = Ed25519::ToLittleEndian(s);
    sig.insert(sig.end(), sb.begin(), sb.end());
    return sig;
}

}  // namespace selvano::testing
