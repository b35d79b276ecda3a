#pragma once

#include <cstdint>
#include <span>

#include "core/imaging/pixel_buffer.h"

namespace selvano {

// Upright size and pixels of a tightly packed RGBA raster stored with EXIF
// orientation 1..8 (values outside count as 1).
namespace Orientation {

// True for 5..8, where width and height swap.
bool SwapsAxes(int orientation);

// The upright raster; orientation 1 moves src through unchanged.
PixelVector<std::uint8_t> Apply(PixelVector<std::uint8_t> src, int width, int height, int orientation);

// The orientation tag (274) of the first directory of a TIFF structure (an
// EXIF block or a TIFF file); 1 when absent or out of range.
int FromTiff(std::span<const std::uint8_t> tiff);

// The orientation of the first Exif APP1 segment of a JPEG file; 1 without one.
int FromJpeg(std::span<const std::uint8_t> jpeg);

}  // namespace Orientation
}  // namespace selvano
