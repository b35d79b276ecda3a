#pragma once

#include <string>

namespace selvano {

// The head's axis in source pixels: chin, estimated crown, eye midpoint and
// the unit vector from chin towards crown ((0, -1) for a level face).
struct HeadGeometry {
    double ChinX = 0;
    double ChinY = 0;
    double CrownX = 0;
    double CrownY = 0;
    double EyeMidX = 0;
    double EyeMidY = 0;
    double UpX = 0;
    double UpY = 0;
    double HeadHeightPx = 0;
    std::string CrownMode;

    bool operator==(const HeadGeometry&) const = default;
};

}  // namespace selvano
