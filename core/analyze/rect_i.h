#pragma once

namespace selvano {

// Integer rectangle; Right and Bottom are the first column and row outside.
struct RectI {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }

    // The overlap; disjoint rectangles give zero width or height, never a
    // negative one.
    RectI Intersect(const RectI& other) const;
    // Left and Top scaled and floored, Right and Bottom scaled and ceiled, so
    // the result covers the scaled area; saturates at the int limits.
    RectI Scale(double s) const;

    bool operator==(const RectI&) const = default;
};

}  // namespace selvano
