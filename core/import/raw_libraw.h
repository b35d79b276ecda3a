#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/imaging/pixel_buffer.h"
#include "core/imaging/source_image.h"
#include "core/import/raw_info.h"
#include "core/import/regular_file.h"
#include "rawshim/selvano_raw.h"

namespace selvano {

// Closes a shim handle when it goes out of scope.
class RawHandle {
public:
    RawHandle() = default;
    explicit RawHandle(slr_handle* h) : h_(h) {}
    RawHandle(RawHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    RawHandle& operator=(RawHandle&& other) noexcept;
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    ~RawHandle();

    slr_handle* Get() const { return h_; }

private:
    slr_handle* h_ = nullptr;
};

// A raw decode before it becomes a SourceImage: the caller may still change
// the samples (the raw rendering works on them in place).
struct RawDecode {
    int Width = 0;
    int Height = 0;
    PixelVector<std::uint16_t> Samples;  // Width * Height * 3, sRGB-encoded or linear
    RawInfo Info;
};

// The largest embedded JPEG of a raw file.
struct RawJpeg {
    RawInfo Info;
    std::optional<std::vector<std::uint8_t>> Bytes;
    std::optional<EmbeddedPreview> Chosen;
    std::vector<EmbeddedPreview> Previews;
};

// Raw decoding for the rest of the program, over the shim.
//
// Thread-safe: every operation opens its own handle and closes it before
// returning, also when it fails. The first call loads the shim library
// (a few ms). Callers check IsAvailable before Decode, LargestJpeg and
// ReadInfo.
struct LibRaw {
    // Whether the shim was found and answers with interface number 2;
    // computed once per process.
    static bool IsAvailable();
    // LibRaw's version text, "?" when the shim gives none, "unavailable"
    // without the shim.
    static std::string Version();

    // Throws InvalidDataError "RAW açılamadı (<message>): <file name>", also
    // for a file that is not a regular file.
    static RawHandle Open(const std::string& path);
    // Taken is the EXIF capture time at its recorded offset where the file
    // is TIFF-based and has one (as ExifReader reads JPEG files), else
    // LibRaw's timestamp; so in DecodeSamples and LargestJpeg.
    static RawInfo ReadInfo(const std::string& path);
    static RawInfo ToInfo(slr_handle* h);

    // Decodes to upright 16-bit RGB. A half-size request that LibRaw did not
    // honour is made good by 2x2 binning. Throws InvalidDataError when the
    // file cannot be opened or decoded, or the output is not 3 x 16 bits.
    // The whole file, for DecodeBuffer; throws as Open does (IoError when a
    // read fails).
    static FileBuffer ReadFile(const std::string& path);
    // The file is read once into memory and handed to LibRaw, which writes the
    // developed image straight into the returned samples.
    static RawDecode DecodeSamples(const std::string& path, const RawDecodeOptions& options = {});
    // The same over the file's bytes (path names it in messages). `read`, when
    // given, is called as soon as LibRaw has read what it needs, before the
    // development: the caller may release the bytes then.
    static RawDecode DecodeBuffer(std::span<const std::uint8_t> file, const std::string& path,
                                  const RawDecodeOptions& options, const std::function<void()>& read = {});
    static std::pair<SourceImage, RawInfo> Decode(const std::string& path,
                                                  const std::optional<RawDecodeOptions>& options = std::nullopt);

    // Whether a decode of width x height means LibRaw ignored a half-size
    // request: more pixels than half the sensor's, and at least 2 x 2.
    static bool HalfSizeIgnored(bool halfSize, int width, int height, const RawInfo& info);

    // Halves a 16-bit RGB image by rounded 2x2 means; an odd last column or
    // row is dropped. Rows run on Par::Rows.
    static PixelVector<std::uint16_t> Bin2x2(const std::uint16_t* samples, int width, int height);
    static SourceImage Bin2x2Image(const std::uint16_t* samples, int width, int height);

    // At most 8 entries of the file's thumbnail list.
    static std::vector<EmbeddedPreview> ListPreviews(slr_handle* h);
    // The entry LargestJpeg picks: the JPEG with the most bytes, then the most
    // pixels, then the first; none when no entry is a JPEG.
    static std::optional<EmbeddedPreview> ChooseLargestJpeg(const std::vector<EmbeddedPreview>& previews);
    // The file's facts and its largest embedded JPEG. A thumbnail that cannot
    // be extracted gives no bytes, not an error; an unopenable file throws.
    static RawJpeg LargestJpeg(const std::string& path);
};

}  // namespace selvano
