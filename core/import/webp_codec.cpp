/*
 * Decodes WebP bytes to RGBA and takes the orientation from the container's EXIF chunk. The header
 * is read first so that the size checks come before the pixel allocation, and the orientation is
 * looked up only once the pixels have decoded.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"
#include "core/import/orientation.h"

namespace selvano::BitmapCodec {
namespace {

int WebpOrientation(std::span<const std::uint8_t> bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    // When the container cannot be parsed the image counts as upright, so this alone does not
    // reject it.
    if (!demux) return 1;
    int orientation = 1;
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
        // The chunk is only valid until its iterator is released, so it is parsed before that.
        std::span<const std::uint8_t> tiff(it.chunk.bytes, it.chunk.size);
        // Some writers keep the JPEG-style "Exif\0\0" prefix in the chunk.
        if (tiff.size() >= 6 && std::memcmp(tiff.data(), "Exif\0\0", 6) == 0) tiff = tiff.subspan(6);
        orientation = Orientation::FromTiff(tiff);
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
    return orientation;
}

}  // namespace

DecodedBitmap DecodeWebp(std::span<const std::uint8_t> bytes) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h) || w <= 0 || h <= 0)
        throw InvalidDataError("webp: bad header");
    CheckSize(w, h);
    CheckPlausible(bytes.size(), w, h);
    DecodedBitmap out;
    out.Width = w;
    out.Height = h;
    out.Rgba = PixelVector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.Rgba.data(), out.Rgba.size(), w * 4))
        throw InvalidDataError("webp: cannot decode");
    out.Orientation = WebpOrientation(bytes);
    return out;
}

}  // namespace selvano::BitmapCodec
