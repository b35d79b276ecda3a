#pragma once

#include <array>
#include <span>

#include "core/imaging/bitmap.h"
#include "core/imaging/rgb.h"
#include "core/imaging/source_image.h"

namespace selvano {

// A display bitmap is a Bitmap with tightly packed 8-bit RGBA rows (shown at
// 96 dpi); the toolkit layer wraps its pixels.
struct ScaledBitmap {
    Bitmap Image;
    double Scale = 1;  // 1 / the downsampling factor
};

// Display bitmaps from the system's images by whole-number box averaging:
// each output pixel is the truncated mean of an f x f source block.
//
// Stateless; any thread. FromSource, FromMaster and Thumb run their rows
// through Par::Rows.
struct Bitmaps {
    // Opaque; f is the smallest factor that fits the larger side into
    // maxSide. 16-bit values are cut to 8 bits before averaging. Throws
    // ArgumentError for maxSide < 1.
    static ScaledBitmap FromSource(const SourceImage& source, int maxSide);

    // FromSource of the full-resolution frame (fullWidth x fullHeight) that
    // source shows reduced, scale being source pixels per frame pixel: the
    // same size, each pixel the area mean of the frame area FromSource's
    // block covers. Scale is then relative to source. Scale 1 is FromSource.
    static ScaledBitmap FromReduced(const SourceImage& source, double scale, int fullWidth, int fullHeight,
                                    int maxSide);

    // The master (sRGB planes, straight alpha of Width x Height) over an
    // opaque background colour, factor as FromSource. Throws ArgumentError
    // when alpha does not match the planes or maxSide < 1.
    static ScaledBitmap FromMaster(const Rgb& color, std::span<const float> alpha, int maxSide,
                                   std::array<float, 3> background);

    // The image's 8-bit pixels as they are, in an opaque bitmap of its size:
    // a plain copy on the calling thread.
    static Bitmap Copy(const SourceImage& image);

    // A packed, unpremultiplied RGBA copy of a drawn bitmap, same size.
    static Bitmap FromDrawing(const Bitmap& drawing);

    // An opaque copy whose larger side is about maxSide: f = ceil(larger /
    // maxSide), 1 when below 2; each side at least 1.
    static Bitmap Thumb(const Bitmap& bitmap, int maxSide);

    // The smallest f >= 1 with largerSide / f (truncated) <= maxSide.
    static int FitFactor(int largerSide, int maxSide);
};

}  // namespace selvano
