#pragma once

#include <QImage>

#include "core/imaging/bitmap.h"

namespace selvano {

// A display bitmap (packed 8-bit RGBA rows) as an image the views own.
inline QImage DisplayImage(const Bitmap& bitmap) {
    if (bitmap.Width <= 0 || bitmap.Height <= 0) return {};
    return QImage(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, static_cast<qsizetype>(bitmap.RowBytes),
                  QImage::Format_RGBA8888)
        .copy();
}

}  // namespace selvano
