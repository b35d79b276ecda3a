#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// A point in time together with the UTC offset it was taken in, to 100 ns
// (the resolution of the ISO texts in job files).
struct TimeStamp {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

    std::chrono::sys_time<Ticks> Utc{};
    std::int32_t OffsetMinutes = 0;

    // Now, with the computer's current local offset.
    static TimeStamp Now();
    // A UTC point with the local offset the computer has at that moment.
    static TimeStamp InLocalZone(std::chrono::sys_time<Ticks> utc);

    // The local time now as "yyyyMMdd-HHmmss", for names of set-aside files.
    static std::string FileStamp();

    // The wall-clock reading at the stored offset.
    std::chrono::local_time<Ticks> Local() const;

    // "2025-01-15T14:03:22.1234567+03:00": seven fractional digits, the
    // stored offset (also "+00:00").
    std::string ToIso() const;
    // Reads "yyyy-MM-ddTHH:mm:ss[.f{1,7}]" followed by "Z" or "+HH:mm" /
    // "-HH:mm". None for anything else, an impossible date included.
    static std::optional<TimeStamp> ParseIso(std::string_view text);

    bool operator==(const TimeStamp&) const = default;
};

}  // namespace selvano
