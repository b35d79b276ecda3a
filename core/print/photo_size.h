#pragma once

#include <string>

namespace selvano {

// The size of one photo as printed, upright.
struct PhotoSize {
    std::string Id;  // the specification or preset id as the package names it
    std::string Name;
    double WidthMm = 0;
    double HeightMm = 0;

    bool operator==(const PhotoSize&) const = default;
};

}  // namespace selvano
