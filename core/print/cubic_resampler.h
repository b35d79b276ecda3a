#pragma once

#include "core/imaging/bitmap.h"

namespace selvano {

// Mitchell-Netravali cubic (B = C = 1/3) resampling of 8-bit RGBA bitmaps.
// Downscaling widens the kernel by the scale, so a large photo shrinks
// without aliasing. Stateless; rows run through Par::Rows.
struct CubicResampler {
    // The rectangle (x, y, w, h) of src, in source pixels (fractions allowed),
    // resampled to a new opaque w x h RGBA bitmap. Taps outside src repeat its
    // edge pixels.
    static Bitmap Mitchell(const Bitmap& src, float x, float y, float w, float h, int width, int height);

    // The kernel itself, for |t| < 2; 0 beyond.
    static double Weight(double t);
};

}  // namespace selvano
