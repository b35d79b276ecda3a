/*
 * Sizes a bitmap's pixel storage from its dimensions.
 */
#include "core/imaging/bitmap.h"

namespace selvano {

// Pixels is sized from RowBytes, so RowBytes must stay declared before it.
Bitmap::Bitmap(int width, int height, ColorType color, AlphaType alpha)
    : Width(width),
      Height(height),
      RowBytes(static_cast<std::size_t>(width) * 4),
      Color(color),
      Alpha(alpha),
      Pixels(RowBytes * static_cast<std::size_t>(height)) {}

}  // namespace selvano
