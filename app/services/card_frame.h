#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/time_stamp.h"

namespace selvano {

// One frame on a card; a raw file with a JPEG of the same name is one frame.
// Listed by the card watcher, imported by the import session.
struct CardFrame {
    std::string Path;  // the primary file: the raw of a pair
    std::string Name;
    std::chrono::sys_time<TimeStamp::Ticks> MtimeUtc{};
    std::int64_t Size = 0;
    std::optional<std::string> Companion;  // the JPEG of a raw-and-JPEG pair

    bool operator==(const CardFrame&) const = default;
};

}  // namespace selvano
