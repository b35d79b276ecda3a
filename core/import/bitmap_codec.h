#pragma once

// The codec layer of the source import: whole-file decoders over bytes in
// memory, each yielding a tightly packed 8-bit RGBA raster and the file's EXIF
// orientation; only the JPEG decoder turns the raster itself (see Upright).
// No colour management: embedded
// profiles are not applied. Failures throw InvalidDataError with a short
// English reason; the importer replaces it with the operator's message.
// Stateless and safe from any thread.

#include <cstdint>
#include <memory>
#include <span>

#include "core/imaging/pixel_buffer.h"

namespace selvano {

struct DecodedBitmap {
    int Width = 0;
    int Height = 0;
    PixelVector<std::uint8_t> Rgba;  // Width * Height * 4
    bool Premultiplied = false;
    int Orientation = 1;  // EXIF convention, 1 = as stored
    bool Upright = false;  // the decoder already applied Orientation
};

namespace BitmapCodec {

// Larger frames are refused before any pixel memory is taken, so a damaged
// header cannot ask for gigabytes (the largest camera sensors are ~150 MP).
constexpr std::int64_t kMaxPixels = 400'000'000;
// Throws InvalidDataError unless 0 < width, height and width * height <= kMaxPixels.
void CheckSize(std::int64_t width, std::int64_t height);

// A frame of more than kSparseFrom pixels whose file holds fewer than one byte
// per `pixelsPerByte` pixels is refused before its raster is allocated: a
// damaged or forged header, not a photograph. A Huffman-coded JPEG spends at
// least a bit on every 8x8 block of a scan, so 512 pixels a byte refuses no
// intact one. Adaptive coders (PNG, WebP, compressed TIFF) can pack a flat
// raster a thousandfold, a photograph's noise never lets them: 256 pixels a
// byte is a compression of 1024:1 against the RGBA raster.
constexpr std::int64_t kSparseFrom = 2'000'000;
constexpr std::int64_t kJpegPixelsPerByte = 512;
constexpr std::int64_t kPixelsPerByte = 256;
bool Sparse(std::size_t bytes, std::int64_t width, std::int64_t height, std::int64_t pixelsPerByte = kPixelsPerByte);
// Throws InvalidDataError when Sparse.
void CheckPlausible(std::size_t bytes, std::int64_t width, std::int64_t height,
                    std::int64_t pixelsPerByte = kPixelsPerByte);

enum class Kind { Unknown, Jpeg, Png, Webp, Tiff, Bmp };

// Tells the container by its leading bytes, whatever the file is named.
Kind Sniff(std::span<const std::uint8_t> bytes);

// Decodes any known kind at full size; JPEGs come out upright.
DecodedBitmap Decode(std::span<const std::uint8_t> bytes);

struct JpegInfo {
    int Width = 0;
    int Height = 0;
};
// Size from the frame header; throws when the data is no JPEG.
JpegInfo ReadJpegInfo(std::span<const std::uint8_t> bytes);
// The decoder's output size at the smallest eighth (1/8 .. 8/8) not below
// `scale`; scale >= 1 gives the full size.
JpegInfo JpegScaledSize(const JpegInfo& full, float scale);
// Decodes at the given scaled size (one of JpegScaledSize's answers) or in
// full. A file cut short or damaged (rows libjpeg had to make up) fails
// unless allowTruncated, which keeps the rows the decoder filled in. With
// applyOrientation the raster comes out upright.
// A full-size frame of 2 MP and more decodes in row bands on up to
// Par::Threads threads (single-scan YCbCr or grey frames; others decode as
// one), with the same pixels and failures as one decoder.
DecodedBitmap DecodeJpeg(std::span<const std::uint8_t> bytes, bool allowTruncated = false,
                         const JpegInfo* scaledTo = nullptr, bool applyOrientation = false);
// DecodeJpeg at full size in the given number of row bands, whatever the
// frame's size and Par::Threads (frames that take no bands decode as one);
// for tests and benchmarks that compare the split with one decoder.
DecodedBitmap DecodeJpegInBands(std::span<const std::uint8_t> bytes, int bands, bool allowTruncated = false,
                                bool applyOrientation = false);

// An upright JPEG frame in pixel memory shared by its users.
struct DecodedFrame {
    int Width = 0;  // upright
    int Height = 0;
    std::shared_ptr<const std::uint8_t> Rgba;  // Width * Height * 4
    int Orientation = 1;  // EXIF, applied
};
// DecodeJpeg(bytes, false, scaledTo, true), or DecodeJpegInBands with bands
// > 0, written straight into block memory (PixelBlocks) that skipped the zero
// fill of a PixelVector: every byte is the decoder's. For the import, whose
// source image takes the pixels as they are. A scaled decode (scaledTo, one
// of JpegScaledSize's answers) runs as one decoder.
DecodedFrame DecodeJpegFrame(std::span<const std::uint8_t> bytes, int bands = 0, const JpegInfo* scaledTo = nullptr);

DecodedBitmap DecodePng(std::span<const std::uint8_t> bytes);
DecodedBitmap DecodeWebp(std::span<const std::uint8_t> bytes);
DecodedBitmap DecodeTiff(std::span<const std::uint8_t> bytes);
DecodedBitmap DecodeBmp(std::span<const std::uint8_t> bytes);

}  // namespace BitmapCodec
}  // namespace selvano
