#pragma once

#include <array>

namespace selvano {

struct PointD {
    double X = 0;
    double Y = 0;
    bool operator==(const PointD&) const = default;
};

// A 2 x 3 affine transform mapping (x, y) to (A x + B y + C, D x + E y + F) in
// pixel coordinates with y down. The all-zero default is not a usable
// transform: build with RotateScale or Translate and combine with Then.
struct Affine {
    double A = 0;
    double B = 0;
    double C = 0;
    double D = 0;
    double E = 0;
    double F = 0;

    // Rotation by degrees (positive turns the picture clockwise on screen) and
    // uniform scale s.
    static Affine RotateScale(double degrees, double s);
    static Affine Translate(double tx, double ty);

    // This transform first, then other.
    Affine Then(const Affine& other) const;
    PointD Apply(double x, double y) const { return {A * x + B * y + C, D * x + E * y + F}; }
    // Throws InvalidOperationError "singular affine" when |det| < 1e-12.
    Affine Inverse() const;
    // sqrt(|det|): the linear size factor.
    double Scale() const;
    // A, B, C, D, E, F.
    std::array<double, 6> ToArray() const { return {A, B, C, D, E, F}; }

    bool operator==(const Affine&) const = default;
};

}  // namespace selvano
