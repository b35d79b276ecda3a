#pragma once

#include <string>

#include "core/imaging/bitmap.h"

namespace selvano {

// Writes a sheet bitmap as an uncompressed baseline RGB TIFF (one strip,
// little-endian, no alpha) with its resolution in dots per inch.
//
// Stateless, any thread. The file goes through AtomicFile: the target is the
// complete new file or untouched. Rows are streamed, so only one row buffer
// is added to the bitmap's own memory.
struct TiffWriter {
    // ArgumentError when the pixel data would reach 2 GiB; IoError from the write.
    static void Write(const std::string& path, const Bitmap& bitmap, int dpi);
};

}  // namespace selvano
