/*
 * Converts between bytes and base64url text through a small bit accumulator. Decoding takes in six
 * bits per character and gives out eight; encoding does the reverse. Malformed text raises
 * FormatError, which the Try form turns into false and an empty vector.
 */
#include "update/b64.h"

#include "core/base/errors.h"

namespace selvano {

namespace {

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::vector<std::uint8_t> B64::Decode(std::string_view s) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    // Two or three characters left after the groups of four give one or two bytes. A single one
    // holds 6 bits, too few for a byte.
    if (s.size() % 4 == 1) throw FormatError("invalid base64url length");
    std::vector<std::uint8_t> out;
    out.reserve(s.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = Value(c);
        if (v < 0) throw FormatError("invalid base64url character");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Keeps the bits not yet used, so after the loop acc holds just the spare ones. "QQ"
            // gives 65 and leaves 0; "QR" leaves 1 and is refused.
            acc &= (1u << bits) - 1;
        }
    }
    // The spare low bits of the last character must be zero, so that every
    // byte string has exactly one text.
    if (acc != 0) throw FormatError("non-zero base64url padding bits");
    return out;
}

bool B64::TryDecode(std::string_view s, std::vector<std::uint8_t>& bytes) {
    try {
        bytes = Decode(s);
        return true;
    } catch (const FormatError&) {
        bytes.clear();
        return false;
    }
}

std::string B64::Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(Alphabet[(acc >> bits) & 63]);
        }
    }
    // Fills the last 2 or 4 bits with zeros on the right, which Decode insists on.
    if (bits > 0) out.push_back(Alphabet[(acc << (6 - bits)) & 63]);
    return out;
}

}  // namespace selvano
