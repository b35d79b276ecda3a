#pragma once

#include <cstddef>
#include <cstdint>

#include "core/imaging/pixel_buffer.h"

namespace selvano {

enum class ColorType { Rgba8888, Bgra8888 };
enum class AlphaType { Opaque, Premul, Unpremul };

// An 8-bit, 4-channel raster as the codecs and the drawing code exchange it.
// Rows are RowBytes apart (at least 4 x Width); the caller owns the pixels.
struct Bitmap {
    int Width = 0;
    int Height = 0;
    std::size_t RowBytes = 0;
    ColorType Color = ColorType::Rgba8888;
    AlphaType Alpha = AlphaType::Unpremul;
    PixelVector<std::uint8_t> Pixels;

    Bitmap() = default;
    // A zeroed bitmap with tightly packed rows.
    Bitmap(int width, int height, ColorType color = ColorType::Rgba8888,
           AlphaType alpha = AlphaType::Unpremul);

    std::uint8_t* Row(int y) { return Pixels.data() + static_cast<std::size_t>(y) * RowBytes; }
    const std::uint8_t* Row(int y) const {
        return Pixels.data() + static_cast<std::size_t>(y) * RowBytes;
    }

    bool operator==(const Bitmap&) const = default;
};

}  // namespace selvano
