#pragma once

#include <cstdint>

#include "core/imaging/pixel_buffer.h"

namespace selvano {

// A single-plane float map of w x h values, row-major, always passed together
// with its width and height (alpha mattes, weights, trimaps, box means).
using FloatMap = PixelVector<float>;

// A boolean mask of w x h values, 0 or 1, row-major. Bytes rather than
// vector<bool> so that row chunks can be written concurrently.
using BoolMap = PixelVector<std::uint8_t>;

// A point in a map's pixel coordinates; pixel x, y has its centre at
// (x + 0.5, y + 0.5).
struct PointF {
    float X = 0;
    float Y = 0;
    bool operator==(const PointF&) const = default;
};

}  // namespace selvano
