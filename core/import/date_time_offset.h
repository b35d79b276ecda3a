#pragma once

#include <chrono>
#include <string>

namespace selvano {

// An instant together with the UTC offset it was recorded in.
struct DateTimeOffset {
    std::chrono::sys_time<std::chrono::microseconds> Utc{};
    int OffsetMinutes = 0;

    // The wall-clock reading at the recorded offset.
    std::chrono::local_time<std::chrono::microseconds> Local() const {
        return std::chrono::local_time<std::chrono::microseconds>(
            Utc.time_since_epoch() + std::chrono::minutes(OffsetMinutes));
    }
    // ISO 8601 with the offset, e.g. "2015-02-09T22:48:10.250+03:00"; the
    // fraction only when there is one.
    std::string ToIso() const;

    bool operator==(const DateTimeOffset&) const = default;
};

}  // namespace selvano
