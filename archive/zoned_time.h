#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// A moment with the UTC offset it was taken in: what the identity file, the
// carrier marker and the status line store. Ticks are 100 ns units since
// 1970-01-01T00:00:00Z.
struct ZonedTime {
    std::int64_t UtcTicks = 0;
    std::int32_t OffsetMinutes = 0;

    bool operator==(const ZonedTime&) const = default;

    // Now, in local time with the offset in force now.
    static ZonedTime Now();

    // The round-trip text: 2024-03-05T14:07:09.1234567+03:00 (always seven
    // fractional digits, "+00:00" for UTC).
    std::string ToIso() const;

    // Reads an ISO 8601 date and time: date, optional "T" or blank and time
    // (hours and minutes, optional seconds and fraction), optional "Z" or
    // offset (+hh:mm, +hhmm, +hh). Without an offset the local offset of that
    // moment applies. Surrounding blanks are allowed; anything else gives none.
    static std::optional<ZonedTime> Parse(std::string_view text);
};

}  // namespace selvano
