#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// An instant together with the UTC offset of the local time it was taken in,
// to 100 ns. Equal when both the instant and the offset are equal.
struct DateTimeOffset {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

    std::chrono::sys_time<Ticks> Utc{};
    std::chrono::minutes Offset{0};

    // The current time with the computer's current offset.
    static DateTimeOffset Now();

    // Extended ISO 8601: "2026-11-09T14:03:07.25+03:00"; the fraction keeps
    // up to seven digits without trailing zeros, a zero offset is "+00:00".
    std::string ToIso() const;

    // Reads the extended ISO 8601 form: a date, optionally "T" and hours and
    // minutes with optional seconds and fraction (up to seven digits), then
    // optionally "Z" or an offset +HH:MM. Without an offset the computer's
    // offset at that local time applies. Nothing for any other text.
    static std::optional<DateTimeOffset> ParseIso(std::string_view text);

    // The computer's UTC offset at a local wall-clock time (zero when the
    // zone cannot tell).
    static std::chrono::minutes LocalOffsetAt(std::chrono::local_seconds wall);

    bool operator==(const DateTimeOffset&) const = default;
};

}  // namespace selvano
