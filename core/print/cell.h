#pragma once

#include <string>
#include <tuple>
#include <utility>

#include "core/json/core_json.h"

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

    Cell() = default;
    Cell(std::string sizeId, double x, double y, double w, double h, bool rotated)
        : SizeId(std::move(sizeId)), X(x), Y(y), W(w), H(h), Rotated(rotated) {}

    bool operator==(const Cell&) const = default;
};

constexpr auto JsonMembers(const Cell*) {
    return std::tuple{JsonMember("size_id", &Cell::SizeId), JsonMember("x", &Cell::X),
                      JsonMember("y", &Cell::Y),            JsonMember("w", &Cell::W),
                      JsonMember("h", &Cell::H),            JsonMember("rotated", &Cell::Rotated)};
}

}  // namespace selvano
