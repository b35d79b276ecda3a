#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/json/ordered_map.h"

namespace selvano {

// What one matting run made of a master; both images are of the master's
// full size.
struct MatteResult {
    // Straight alpha, 0 (backdrop) to 1 (person).
    FloatMap Alpha;
    // Colours with the backdrop's bleed removed, 0 to 1.
    Rgb Foreground;
    // "hassas", "default+sac", "default+sac(auto)" or "default".
    std::string Mode;
    // Model ids in the order they ran.
    std::vector<std::string> Models;
    // Milliseconds per stage, in the order the stages ran.
    OrderedMap<double> TimingsMs;
    int RefineWidth = 0;
    int RefineHeight = 0;
    int VitTiles = 0;
    std::int64_t VitPixels = 0;
    // Two decimals; NaN when not measured.
    double HairFrizz = 0;
    bool HairPlusAuto = false;
};

}  // namespace selvano
