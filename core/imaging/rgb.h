#pragma once

#include <cstdint>

#include "core/imaging/bitmap.h"
#include "core/imaging/pixel_buffer.h"

namespace selvano {

// The working image: three planar float channels in sRGB encoding, nominally
// 0..1 (the container does not clamp). Pixel x, y is at index y * Width + x.
// Owned by one stage at a time, which reads and writes the planes directly.
struct Rgb {
    int Width = 0;
    int Height = 0;
    PixelVector<float> R;
    PixelVector<float> G;
    PixelVector<float> B;

    Rgb() = default;
    // Three zeroed planes.
    Rgb(int width, int height);

    // An opaque 8-bit RGBA bitmap of the image, each value through B8.
    Bitmap ToBitmap() const;

    // v * 255 + 0.5 in float, truncated toward zero, clamped to 0..255;
    // NaN gives 0.
    static std::uint8_t B8(float v);

    bool operator==(const Rgb&) const = default;
};

}  // namespace selvano
