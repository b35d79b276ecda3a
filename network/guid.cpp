/*
 * Creates, parses, prints and hashes 16-byte identifiers. Parse and ToString walk the bytes in the
 * same order, so parsed text prints back the same except for lower case.
 */
#include "network/guid.h"

#include <openssl/rand.h>

#include <cstring>

#include "core/base/errors.h"

namespace selvano {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsHyphenAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Guid Guid::New() {
    Guid g;
    if (RAND_bytes(g.Bytes.data(), static_cast<int>(g.Bytes.size())) != 1) {
        throw IoError("random source unavailable");
    }
    // The version goes in the high nibble, so 0xAB becomes 0x4B; below, the variant takes the top
    // two bits, so 0xFF becomes 0xBF.
    g.Bytes[6] = static_cast<std::uint8_t>((g.Bytes[6] & 0x0F) | 0x40);
    g.Bytes[8] = static_cast<std::uint8_t>((g.Bytes[8] & 0x3F) | 0x80);
    return g;
}

std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Guid g;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (IsHyphenAt(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = HexValue(text[i]);
        // Reading i + 1 stays in range: each hyphen-free group has even length, so the last pair
        // starts at 34.
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        g.Bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return g;
}

std::string Guid::ToString() const {
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        // Counts bytes, not characters: 4, 6, 8 and 10 give text positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[Bytes[i] >> 4]);
        s.push_back(kHex[Bytes[i] & 0x0F]);
    }
    return s;
}

std::size_t GuidHash::operator()(const Guid& g) const noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, g.Bytes.data(), 8);
    std::memcpy(&b, g.Bytes.data() + 8, 8);
    // Plain XOR would send every id with equal halves to zero.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

}  // namespace selvano
