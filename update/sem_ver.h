#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// Release versions: "major.minor[.patch[.any]]" with an optional leading
// lower-case "v", pre-release after "-" and build metadata after "+".
// Stateless.
struct SemVer {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Patch = 0;
    std::string PreRelease;

    bool operator==(const SemVer&) const = default;

    static std::optional<SemVer> TryParse(std::string_view text);
    // -1, 0 or 1; a text that is not a version is lower than one that is.
    static int Compare(std::string_view a, std::string_view b);
};

}  // namespace selvano
