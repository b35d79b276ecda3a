#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/time_stamp.h"

namespace selvano {

// The carrier's status: kept up to date by its passes and published as one
// compact JSON line per second on the status socket; the desk program builds
// one from every line it receives.
//
// No lock of its own: the carrier guards it with its status lock.
struct MoverStatus {
    bool TargetOnline = false;
    std::optional<std::string> Target;
    std::int32_t QueuedJobs = 0;
    std::int64_t QueuedBytes = 0;
    std::int32_t VerifiedJobs = 0;
    std::int32_t DeletedLocal = 0;
    std::optional<std::string> CurrentJob;
    double BytesPerSec = 0;
    std::optional<std::string> LastError;
    std::optional<TimeStamp> LastErrorAt;
    TimeStamp Updated;
    std::string Policy;
    std::int64_t BufferBytes = 0;
    std::int32_t Pid = 0;

    // Updated = now, Pid = this process.
    MoverStatus();

    bool operator==(const MoverStatus&) const = default;

    // "red", "yellow" or "green".
    std::string Level() const;

    // The status line, without line break.
    std::string ToJsonLine() const;

    // A status read from one line, or none for anything that is not a status
    // line. Unknown keys are ignored, optional ones of the wrong kind read as
    // empty; a missing or malformed target_online or updated, a number with a
    // fraction or beyond 64 bits, or a bad time gives none. Never throws.
    static std::optional<MoverStatus> Parse(std::string_view line);
};

}  // namespace selvano
