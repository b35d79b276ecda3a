#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "network/guid.h"
#include "network/job_number_row.h"

namespace selvano {

// Little-endian byte encodings of the LAN packets. Stateless; the cursors are
// plain values owned by one caller.
struct Wire {
    static constexpr std::size_t EntrySize = 42;
    static constexpr std::size_t MaxStringBytes = 400;

    using Key = std::array<std::uint8_t, 32>;

    // Cursor over a fixed buffer. Every write that does not fit fails with an
    // ArgumentError and leaves the cursor where it was.
    class Writer {
    public:
        explicit Writer(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

        void U8(std::uint8_t v);
        void U16(std::uint16_t v);
        void U32(std::uint32_t v);
        void I32(std::int32_t v);
        void U64(std::uint64_t v);
        void I64(std::int64_t v);
        void Guid(const selvano::Guid& id);
        void Bytes(std::span<const std::uint8_t> bytes);
        // The first four characters of the key; fewer than four fail.
        void Week(std::string_view week);
        // uint16 length and the UTF-8 bytes; more than 400 bytes fail.
        void Str(std::string_view utf8);

        std::size_t Position() const { return pos_; }
        std::span<const std::uint8_t> Written() const { return buffer_.first(pos_); }

    private:
        std::uint8_t* Reserve(std::size_t n);

        std::span<std::uint8_t> buffer_;
        std::size_t pos_ = 0;
    };

    // Cursor over received bytes, read in place. Failures are InvalidDataError
    // with the short English words "short", "week", "state", "count".
    class Reader {
    public:
        explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

        std::span<const std::uint8_t> Take(std::size_t n);
        std::uint8_t U8();
        std::uint16_t U16();
        std::uint32_t U32();
        std::int32_t I32();
        std::uint64_t U64();
        std::int64_t I64();
        selvano::Guid Guid();
        std::string Week();
        // Any length up to 65535; invalid UTF-8 sequences become U+FFFD.
        std::string Str();

        std::size_t Remaining() const { return bytes_.size() - pos_; }

    private:
        std::span<const std::uint8_t> bytes_;
        std::size_t pos_ = 0;
    };

    // Exactly four ASCII digits.
    static bool IsWeek(std::string_view text);

    // The 42-byte entry. OldSeq is not sent; a read row has OldSeq -1.
    static void WriteEntry(Writer& w, const JobNumberRow& row);
    static JobNumberRow ReadEntry(Reader& r);

    // Packet key: HKDF-SHA256 over the LAN key, salted with the studio code as
    // configured (not upper-cased) in ASCII.
    static Key DeriveKey(std::span<const std::uint8_t> lanKey, std::string_view studioCode);

    // Each character of the UTF-8 text as one ASCII byte, '?' when outside
    // ASCII; upper-cased first when asked.
    static std::string ToAscii(std::string_view utf8, bool upper);
};

}  // namespace selvano
