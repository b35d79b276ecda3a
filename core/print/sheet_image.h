#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/imaging/bitmap.h"

namespace selvano {

// An opaque photo as a sheet draws it: RGBA pixels and, when the pixels are
// exactly a JPEG file's, that file's bytes, which a PDF embeds unchanged.
struct SheetImage {
    Bitmap Pixels;
    std::shared_ptr<const std::vector<std::uint8_t>> Jpeg;

    // Decodes a JPEG file (TurboJPEG) and keeps its bytes; InvalidDataError
    // "JPEG okunamadı: ..." when it cannot.
    static std::shared_ptr<const SheetImage> FromJpeg(std::vector<std::uint8_t> bytes);
    static std::shared_ptr<const SheetImage> FromBitmap(Bitmap pixels);

    // Baseline JPEG of an RGBA or BGRA bitmap (4:2:0), without a density.
    static std::vector<std::uint8_t> EncodeJpeg(const Bitmap& pixels, int quality);
};

using SheetImagePtr = std::shared_ptr<const SheetImage>;

}  // namespace selvano
