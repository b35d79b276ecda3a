/*
 * Maps a detected face from one image size to another and compares two faces number by number, so
 * that a copy holding NaN still equals its original.
 */
#include "core/analyze/face.h"

#include <cmath>

namespace selvano {

namespace {

bool Same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

Face Face::Scaled(float s, float dx, float dy) const {
    Face f = *this;
    f.X = X * s + dx;
    f.Y = Y * s + dy;
    f.W = W * s;
    f.H = H * s;
    // Even entries are x and take dx, odd ones are y and take dy.
    for (int i = 0; i < 10; i += 2) {
        f.Kps[i] = Kps[i] * s + dx;
        f.Kps[i + 1] = Kps[i + 1] * s + dy;
    }
    return f;
}

bool Face::operator==(const Face& o) const {
    if (!Same(X, o.X) || !Same(Y, o.Y) || !Same(W, o.W) || !Same(H, o.H) || !Same(Score, o.Score))
        return false;
    for (int i = 0; i < 10; ++i)
        if (!Same(Kps[i], o.Kps[i])) return false;
    return true;
}

}  // namespace selvano
