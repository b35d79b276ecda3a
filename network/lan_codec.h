#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/lan_message.h"
#include "network/wire.h"

namespace selvano {

enum class LanOpenResult : int {
    Opened = 0,
    Malformed = 1,
    OtherStudio = 2,
    BadMac = 3,
};

// Appends the body of one packet.
using BodyWriter = std::function<void(Wire::Writer&)>;

// Seals and opens LAN packets: a 49-byte header, the body, and the first 16
// bytes of HMAC-SHA256 under the packet key.
//
// Immutable after construction and takes no lock; safe from any thread.
class LanCodec {
public:
    static constexpr std::size_t HeaderSize = 49;
    static constexpr std::size_t MacSize = 16;
    static constexpr std::size_t MinPacket = HeaderSize + MacSize;
    static constexpr std::size_t MaxPacket = 1472;
    static constexpr std::size_t MaxEntries = 28;

    using StudioCode = std::array<std::uint8_t, 3>;

    LanCodec(const Wire::Key& packetKey, const StudioCode& studio) : key_(packetKey), studio_(studio) {}

    // Upper-cased ASCII bytes of a studio code; ArgumentError "studio code must
    // be 3 characters" unless there are exactly three.
    static StudioCode StudioBytes(std::string_view code);

    // The packet bytes. A packet that would exceed 1472 bytes with its MAC
    // fails with an ArgumentError, as do the writer's own refusals.
    std::vector<std::uint8_t> Seal(std::uint8_t type, const Guid& sender, std::uint64_t counter,
                                   std::int64_t timeMs, std::uint64_t nonce, const BodyWriter& body) const;

    // Never throws; message is set only when the result is Opened.
    LanOpenResult TryOpen(std::span<const std::uint8_t> packet, LanMessage& message) const;

    // Entry list: uint16 count, then the entries. More than 28 fail (an
    // ArgumentError writing, "count" reading).
    static void WriteEntries(Wire::Writer& w, std::span<const JobNumberRow> rows);
    static std::vector<JobNumberRow> ReadEntries(Wire::Reader& r);

    // The fields of a Status body: week, full flag, query id, highest
    // sequence, entries.
    static LanMessage ReadDurum(Wire::Reader& r);

private:
    Wire::Key key_;
    StudioCode studio_;
};

}  // namespace selvano
