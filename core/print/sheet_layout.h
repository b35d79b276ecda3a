#pragma once

#include <string>
#include <vector>

#include "core/print/cell.h"
#include "core/print/paper.h"
#include "core/print/photo_size.h"

namespace selvano {

// The copies of one photo size on a sheet.
struct Group {
    PhotoSize Size;
    int Count = 0;

    bool operator==(const Group&) const = default;
};

struct LayoutOptions {
    double GapMm = 2;     // wanted gap between neighbours, both directions
    double MarginMm = 0;  // blank border on every edge
    bool AllowRotate = true;
    bool AllowZeroGapFallback = true;  // gaps may shrink to 0 when nothing fits otherwise
    bool ForceRotate = false;          // non-square photos always turned

    bool operator==(const LayoutOptions&) const = default;
};

// The millimetre geometry of one printed sheet.
struct SheetLayout {
    selvano::Paper Paper;
    std::vector<Cell> Cells;  // group by group, row by row, left to right
    double GapX = 0;          // smallest horizontal gap used
    double GapY = 0;
    std::vector<std::string> Warnings;

    bool operator==(const SheetLayout&) const = default;
};

}  // namespace selvano
