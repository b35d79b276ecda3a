#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/time_stamp.h"

namespace selvano {

// One frame on a card or in a folder: its primary file and, for a raw file
// shot together with a JPEG, that JPEG.
struct CardFrame {
    std::string Path;  // full path of the primary file
    std::string Name;  // its file name
    std::chrono::sys_time<TimeStamp::Ticks> MtimeUtc{};
    std::int64_t Size = 0;
    std::optional<std::string> Companion;

    bool operator==(const CardFrame&) const = default;
};

}  // namespace selvano
