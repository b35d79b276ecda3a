/*
 * Holds one sheet layout as plain values, together with the JSON key of each member, so that it
 * can be written out and compared.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"
#include "core/print/cell.h"

namespace selvano {

// One sheet layout, for inspection only.
struct LayoutDump {
    std::optional<std::string> Paper;
    double PaperWMm = 0;
    double PaperHMm = 0;
    std::int32_t Dpi = 0;
    double GapX = 0;
    double GapY = 0;
    // For equality, an absent list differs from an empty one; the same holds for the other
    // optional members.
    std::optional<std::vector<Cell>> Cells;
    std::optional<std::vector<std::string>> Warnings;
    std::optional<std::vector<std::vector<double>>> ReferenceRectsMm;

    bool operator==(const LayoutDump&) const = default;
};

// The keys are the dump's format. A new member needs an entry here as well, otherwise operator==
// compares it but the JSON lacks it.
constexpr auto JsonMembers(const LayoutDump*) {
    using L = LayoutDump;
    return std::tuple{JsonMember("paper", &L::Paper),
                      JsonMember("paper_w_mm", &L::PaperWMm),
                      JsonMember("paper_h_mm", &L::PaperHMm),
                      JsonMember("dpi", &L::Dpi),
                      JsonMember("gap_x", &L::GapX),
                      JsonMember("gap_y", &L::GapY),
                      JsonMember("cells", &L::Cells),
                      JsonMember("warnings", &L::Warnings),
                      JsonMember("reference_rects_mm", &L::ReferenceRectsMm)};
}

}  // namespace selvano
