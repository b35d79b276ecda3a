/*
 * Turns packet fields into little-endian bytes and back, and derives the packet key from the LAN
 * key and the studio code. Writer and Reader each advance a cursor through one bounds-checked
 * step, Reserve or Take, on which the typed calls are built. The bytes carry no field tags, so
 * WriteEntry and ReadEntry must keep the same fields, widths and order. Received weeks, states and
 * text are checked or repaired while being read.
 */
#include "network/wire.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

#include "core/base/errors.h"

namespace selvano {

namespace {

// HKDF info of the packet key. Every computer of a studio must use the same
// label: never change it, or old and new computers stop hearing each other.
constexpr std::string_view kPacketKeyLabel = "selvano-lan-v1";
// Catches an edit that changes the label's length; one that keeps the length still compiles.
static_assert(kPacketKeyLabel.size() == 14);

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or -1 and 1 for an invalid byte (overlong forms and surrogates included).
std::pair<long, std::size_t> DecodeUtf8(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    long cp;
    long min;
    // The lead byte gives the length and the top bits of the code point; min is the smallest code
    // point that needs that length. For C3 A9, cp starts at 3 and becomes 3 << 6 | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {-1, 1};
    }
    // A sequence cut off by the end of the text uses up just its lead byte; the bytes after it are
    // then judged one by one.
    if (i + len > s.size()) return {-1, 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {-1, 1};
        cp = cp << 6 | (b & 0x3F);
    }
    // The min test rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
    return {cp, len};
}

[[noreturn]] void Short() { throw InvalidDataError("short"); }

template <typename T>
void PutLe(std::uint8_t* p, T v) {
    // Shifting bytes out makes the result independent of the machine's byte order: the 16-bit
    // value 0x1234 is written as 34 12.
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
}

template <typename T>
T GetLe(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

// Text-order bytes of an identifier to and from the wire order, whose first
// three groups are least significant byte first.
constexpr std::array<std::size_t, 16> kGuidWireOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

std::uint8_t* Wire::Writer::Reserve(std::size_t n) {
    // pos_ never exceeds the buffer size, so the subtraction cannot wrap, whereas pos_ + n could
    // for a huge n.
    if (n > buffer_.size() - pos_) throw ArgumentError("packet too large for a LAN datagram");
    std::uint8_t* p = buffer_.data() + pos_;
    pos_ += n;
    return p;
}

void Wire::Writer::U8(std::uint8_t v) { *Reserve(1) = v; }
void Wire::Writer::U16(std::uint16_t v) { PutLe(Reserve(2), v); }
void Wire::Writer::U32(std::uint32_t v) { PutLe(Reserve(4), v); }
void Wire::Writer::I32(std::int32_t v) { PutLe(Reserve(4), static_cast<std::uint32_t>(v)); }
void Wire::Writer::U64(std::uint64_t v) { PutLe(Reserve(8), v); }
void Wire::Writer::I64(std::int64_t v) { PutLe(Reserve(8), static_cast<std::uint64_t>(v)); }

void Wire::Writer::Guid(const selvano::Guid& id) {
    std::uint8_t* p = Reserve(16);
    // Text-order bytes 00 11 22 33 go out as 33 22 11 00. The table is its own inverse, so
    // Reader::Guid can use it unchanged.
    for (std::size_t i = 0; i < 16; ++i) p[i] = id.Bytes[kGuidWireOrder[i]];
}

void Wire::Writer::Bytes(std::span<const std::uint8_t> bytes) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (bytes.empty()) return;
    std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
}

void Wire::Writer::Week(std::string_view week) {
    if (week.size() < 4) throw ArgumentError("week key must have 4 characters");
    std::memcpy(Reserve(4), week.data(), 4);
}

void Wire::Writer::Str(std::string_view utf8) {
    if (utf8.size() > MaxStringBytes) throw ArgumentError("string too long for a LAN packet");
    // Reserve is called here only to throw. Without this test the length could still fit and be
    // written before the text failed, leaving the cursor moved.
    if (2 + utf8.size() > buffer_.size() - pos_) Reserve(2 + utf8.size());
    U16(static_cast<std::uint16_t>(utf8.size()));
    Bytes({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
}

// The span points into the received bytes without copying, so it must not outlive them. On failure
// the cursor stays put.
std::span<const std::uint8_t> Wire::Reader::Take(std::size_t n) {
    if (n > Remaining()) Short();
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::uint8_t Wire::Reader::U8() { return Take(1)[0]; }
std::uint16_t Wire::Reader::U16() { return GetLe<std::uint16_t>(Take(2).data()); }
std::uint32_t Wire::Reader::U32() { return GetLe<std::uint32_t>(Take(4).data()); }
std::int32_t Wire::Reader::I32() { return static_cast<std::int32_t>(GetLe<std::uint32_t>(Take(4).data())); }
std::uint64_t Wire::Reader::U64() { return GetLe<std::uint64_t>(Take(8).data()); }
std::int64_t Wire::Reader::I64() { return static_cast<std::int64_t>(GetLe<std::uint64_t>(Take(8).data())); }

selvano::Guid Wire::Reader::Guid() {
    auto p = Take(16);
    selvano::Guid id;
    for (std::size_t i = 0; i < 16; ++i) id.Bytes[kGuidWireOrder[i]] = p[i];
    return id;
}

std::string Wire::Reader::Week() {
    auto p = Take(4);
    std::string week(reinterpret_cast<const char*>(p.data()), 4);
    if (!IsWeek(week)) throw InvalidDataError("week");
    return week;
}

std::string Wire::Reader::Str() {
    const std::size_t n = U16();
    auto p = Take(n);
    std::string_view raw(reinterpret_cast<const char*>(p.data()), n);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        auto [cp, len] = DecodeUtf8(raw, i);
        if (cp < 0) {
            // One invalid byte becomes three, so the result can be longer than n; the reserve
            // above is only a starting size.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(raw.substr(i, len));
        }
        i += len;
    }
    return out;
}

bool Wire::IsWeek(std::string_view text) {
    if (text.size() != 4) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The widths add up to EntrySize: 4 + 2 + 2 + 1 + 1 + 16 + 8 + 8 = 42. Seq and Epoch keep only
// their low 16 bits.
void Wire::WriteEntry(Writer& w, const JobNumberRow& row) {
    w.Week(row.Week);
    w.U16(static_cast<std::uint16_t>(row.Seq));
    w.U16(static_cast<std::uint16_t>(row.Epoch));
    w.U8(static_cast<std::uint8_t>(row.State));
    w.U8(row.Temporary ? 1 : 0);
    w.Guid(row.Owner);
    w.I64(row.StampMs);
    w.I64(row.LeaseMs);
}

JobNumberRow Wire::ReadEntry(Reader& r) {
    JobNumberRow row;
    row.Week = r.Week();
    row.Seq = r.U16();
    row.Epoch = r.U16();
    const std::uint8_t state = r.U8();
    // Tested before the cast, so a row never carries a state outside 1 to 3.
    if (state < 1 || state > 3) throw InvalidDataError("state");
    row.State = static_cast<network::JobState>(state);
    // Only the lowest bit counts; the other seven are ignored.
    row.Temporary = (r.U8() & 1) != 0;
    row.Owner = r.Guid();
    row.StampMs = r.I64();
    row.LeaseMs = r.I64();
    row.OldSeq = -1;
    return row;
}

Wire::Key Wire::DeriveKey(std::span<const std::uint8_t> lanKey, std::string_view studioCode) {
    // Case is kept, so "ab" and "AB" give different keys; the computers of a studio must spell the
    // code identically.
    const std::string salt = ToAscii(studioCode, false);
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf) throw PlatformNotSupportedError("HKDF is not available in OpenSSL");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!ctx) throw PlatformNotSupportedError("HKDF is not available in OpenSSL");

    // A writable array because the parameter constructor takes a char*; the length 0 passed with
    // it means the string is measured up to its NUL.
    char digest[] = "SHA256";
    // OpenSSL rejects a null pointer even for an empty octet string.
    static const unsigned char kEmpty = 0;
    // The parameters hold pointers, not copies, so salt, lanKey and digest must stay alive until
    // the derive call returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<std::uint8_t*>(lanKey.empty() ? &kEmpty : lanKey.data()),
                                          lanKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<char*>(salt.empty() ? reinterpret_cast<const char*>(&kEmpty) : salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kPacketKeyLabel.data()),
                                          kPacketKeyLabel.size()),
        OSSL_PARAM_construct_end(),
    };
    Key key{};
    // The requested length is the size of Key, 32 bytes.
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
        throw ArgumentError("packet key derivation failed");
    }
    return key;
}

std::string Wire::ToAscii(std::string_view utf8, bool upper) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto [cp, len] = DecodeUtf8(utf8, i);
        i += len;
        char c = '?';
        if (cp >= 0 && cp < 0x80) {
            c = static_cast<char>(cp);
            // Plain arithmetic on a to z keeps the result independent of the process locale.
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        } else if (upper && cp == 0x131) {
            c = 'I';  // dotless i upper-cases to I under invariant rules
        } else if (upper && cp == 0x17F) {
            c = 'S';  // long s
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace selvano
