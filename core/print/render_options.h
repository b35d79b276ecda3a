#pragma once

#include <optional>
#include <string>

namespace selvano {

// How a sheet is drawn. The drawing reads CutLines, CutLineMm and Caption;
// Dpi and JpegQuality travel with them for the caller.
struct RenderOptions {
    int Dpi = 300;
    int JpegQuality = 95;
    double CutLineMm = 0.2;
    bool CutLines = false;
    std::optional<std::string> Caption;

    bool operator==(const RenderOptions&) const = default;
};

}  // namespace selvano
