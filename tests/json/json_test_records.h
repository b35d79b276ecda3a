/*
 * Holds the records that the JSON read and write tests share, with the JsonMembers overloads that
 * tie JSON names to their members. The pointer parameter only selects the overload by type and is
 * never dereferenced. The order of the tuple entries is the order in which members are written.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"

namespace selvano::testing {

// On is 2 rather than 1, so writing an enumerator's position instead of its value would show in
// the output.
enum class Mode : std::int32_t { Off = 0, On = 2 };

struct Bounds {
    std::optional<double> Min;
    std::optional<double> Max;
    bool operator==(const Bounds&) const = default;
};

constexpr auto JsonMembers(const Bounds*) {
    return std::tuple{JsonMember("min", &Bounds::Min), JsonMember("max", &Bounds::Max)};
}

// One member of every kind the JSON forms cover.
struct Sample {
    std::string Name;
    std::optional<std::string> Note;
    bool Flag = false;
    std::int32_t Count = 0;
    std::int64_t Big = 0;
    std::optional<std::int32_t> MaybeCount;
    float Gain = 0;
    double Ratio = 0;
    std::optional<double> MaybeRatio;
    Mode Kind = Mode::Off;
    // Engaged from the start, which lets tests tell an absent member (empty list) from null (no
    // list).
    std::optional<std::vector<std::string>> Tags = std::vector<std::string>{};
    std::vector<float> Weights;
    std::optional<OrderedMap<std::string>> Names;
    OrderedMap<double> Timings;
    std::optional<DateTimeOffset> When;
    std::optional<Bounds> Range;
    std::vector<std::vector<double>> Rects;

    // Computed from Ratio and without storage of its own, so it can be written but not read back.
    double Twice() const { return Ratio * 2; }
    // A record that holds NaN does not even equal itself; tests must replace such values before
    // comparing.
    bool operator==(const Sample&) const = default;
};

constexpr auto JsonMembers(const Sample*) {
    using S = Sample;
    // A new member needs an entry here to take part in reading and writing, and the expected texts
    // of the write tests change with it.
    return std::tuple{JsonMember("name", &S::Name),
                      JsonMember("note", &S::Note),
                      JsonMember("flag", &S::Flag),
                      JsonMember("count", &S::Count),
                      JsonMember("big", &S::Big),
                      JsonMember("maybe_count", &S::MaybeCount),
                      JsonMember("gain", &S::Gain),
                      JsonMember("ratio", &S::Ratio),
                      JsonMember("maybe_ratio", &S::MaybeRatio),
                      JsonMember("kind", &S::Kind),
                      JsonMember("tags", &S::Tags),
                      JsonMember("weights", &S::Weights),
                      JsonMember("names", &S::Names),
                      JsonMember("timings", &S::Timings),
                      JsonMember("when", &S::When),
                      JsonMember("range", &S::Range),
                      JsonMember("rects", &S::Rects),
                      JsonOutput("twice", &S::Twice)};
}

}  // namespace selvano::testing
