#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace selvano {

// Strict Ed25519 verification (pure Ed25519, RFC 8032): canonical encodings
// only, no small-order key or R, and the equation without the cofactor.
//
// Thread-safe; the constants are computed once on first use. Plain
// arbitrary-precision arithmetic: one verification costs about a millisecond.
struct Ed25519 {
    struct BnFree {
        void operator()(BIGNUM* b) const { BN_free(b); }
    };
    using Num = std::unique_ptr<BIGNUM, BnFree>;

    // Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
    struct Point {
        Num X, Y, Z, T;
        Point();
        Point(const Point& o);
        Point& operator=(const Point& o);
        Point(Point&&) noexcept = default;
        Point& operator=(Point&&) noexcept = default;
    };

    // False for every failure, wrong lengths included; never throws for bad
    // input.
    static bool Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> signature);

    // The point of a canonical 32-byte encoding; none otherwise.
    static std::optional<Point> TryDecode(std::span<const std::uint8_t> bytes);
    static std::array<std::uint8_t, 32> Encode(const Point& p);
    static Point Add(const Point& a, const Point& b);
    static Point Negate(const Point& p);
    static Point ScalarMul(const BIGNUM& s, const Point& p);
    static bool IsSmallOrder(const Point& p);
    // SHA-512 of a || b || c as a little-endian integer modulo L.
    static Num HashToScalar(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                            std::span<const std::uint8_t> c);
    static Num Mod(const BIGNUM& v);
    static Num Inv(const BIGNUM& v);
    static Point MakeBase();
    static Point Identity();

    static const Point& Base();
    static const BIGNUM& P();
    static const BIGNUM& L();

    static Num FromLittleEndian(std::span<const std::uint8_t> bytes);
    static std::array<std::uint8_t, 32> ToLittleEndian(const BIGNUM& v);
};

}  // namespace selvano
