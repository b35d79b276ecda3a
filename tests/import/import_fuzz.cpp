// libFuzzer entry for the parsers of camera files: every container decoder,
// the EXIF readers and the scaled preview decode. Build with clang and
// -DSELVANO_IMPORT_FUZZER=ON; run: import_fuzz -rss_limit_mb=4096 corpus/

#include <chrono>
#include <cstdint>
#include <span>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"
#include "core/import/exif_reader.h"
#include "core/import/importer.h"
#include "core/import/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace selvano;
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const DecodedBitmap d = BitmapCodec::Decode(bytes);
        if (d.Rgba.size() != static_cast<std::size_t>(d.Width) * d.Height * 4) __builtin_trap();
        Orientation::Apply(PixelVector<std::uint8_t>(d.Rgba), d.Width, d.Height, d.Orientation);
    } catch (const InvalidDataError&) {
    }
    ExifReader::ParseJpeg(data, size);
    ExifReader::ParseTiff(bytes);
    Orientation::FromTiff(bytes);
    Importer::EmbeddedSource src;
    src.FullWidth = 6000;
    src.FullHeight = 4000;
    src.Flip = 6;
    Importer::PreviewFromJpeg(bytes, "f.nef", src, 64, 0.5, std::chrono::steady_clock::now());
    return 0;
}
