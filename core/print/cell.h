#pragma once

#include <string>

namespace selvano {

// One photo placed on a sheet, in millimetres from the paper's top-left corner.
// A rotated cell is the photo turned a quarter: W is the photo's height.
struct Cell {
    std::string SizeId;
    double X = 0;
    double Y = 0;
    double W = 0;
    double H = 0;
    bool Rotated = false;

    bool operator==(const Cell&) const = default;
};

}  // namespace selvano
