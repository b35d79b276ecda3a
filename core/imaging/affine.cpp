/*
 * Builds, chains and inverts affine transforms as plain values, leaving the operands unchanged.
 */
#include "core/imaging/affine.h"

#include <cmath>

#include "core/base/errors.h"

namespace selvano {

Affine Affine::RotateScale(double degrees, double s) {
    double theta = degrees * 3.141592653589793 / 180;
    double c = std::cos(theta);
    double n = std::sin(theta);
    return {c * s, -n * s, 0, n * s, c * s, 0};
}

Affine Affine::Translate(double tx, double ty) { return {1, 0, tx, 0, 1, ty}; }

// Order matters: Translate(10, 0).Then(RotateScale(0, 2)) sends x = 1 to 22, while the reverse
// order gives 12.
Affine Affine::Then(const Affine& o) const {
    return {o.A * A + o.B * D,       o.A * B + o.B * E, o.A * C + o.B * F + o.C,
            o.D * A + o.E * D,       o.D * B + o.E * E, o.D * C + o.E * F + o.F};
}

Affine Affine::Inverse() const {
    double det = A * E - B * D;
    if (std::abs(det) < 1e-12) throw InvalidOperationError("singular affine");
    Affine inv;
    inv.A = E / det;
    inv.B = -B / det;
    // Needs inv.A and inv.B already set; the offset is chosen so that (C, F) maps back to the
    // origin.
    inv.C = -(inv.A * C + inv.B * F);
    inv.D = -D / det;
    inv.E = A / det;
    inv.F = -(inv.D * C + inv.E * F);
    return inv;
}

double Affine::Scale() const { return std::sqrt(std::abs(A * E - B * D)); }

}  // namespace selvano
