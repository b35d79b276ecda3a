#pragma once

#include <cairo.h>

#include "core/imaging/bitmap.h"

namespace selvano {

// The "ÖNİZLEME" mark of a photo that may not be printed officially: red,
// half transparent, outlined in white, across the diagonal of a rectangle,
// so that every copy cut from a sheet, and the photo file itself, carries
// it.
struct PreviewMark {
    // Draws the mark across the rectangle x, y, w, h (user units).
    static void Draw(cairo_t* cr, double x, double y, double w, double h);
    // A copy of an opaque photo with the mark across it.
    static Bitmap Apply(const Bitmap& photo);
};

}  // namespace selvano
