#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/json/date_time_offset.h"

namespace selvano {

// When a frame was taken, read without decoding pixels. Stateless; callable
// from any thread. JPEG files cost one read of at most 256 KiB.
//
// DateTimeOriginal is a wall-clock reading: it is taken at OffsetTimeOriginal
// when the file records one, else in this computer's time zone, for JPEG and
// raw files alike, so a JPEG and a raw file of one shot give the same instant.
struct ExifReader {
    // None for unreadable or malformed files and for kinds without EXIF here.
    static std::optional<DateTimeOffset> CaptureTime(const std::string& path);
    static std::optional<DateTimeOffset> ParseJpeg(const std::uint8_t* bytes, std::size_t length);
    static std::optional<DateTimeOffset> ParseTiff(std::span<const std::uint8_t> tiff);
    // The same over a raw file's own TIFF structure (DNG, NEF, CR2, ARW, ORF,
    // RW2, PEF...), in memory or read where needed; none for raw containers
    // of other kinds and for files without the EXIF date.
    static std::optional<DateTimeOffset> ParseRaw(std::span<const std::uint8_t> file);
    static std::optional<DateTimeOffset> ParseRawFile(const std::string& path);

private:
    // Capture time of a raw file through the raw binding; none when the raw
    // shim is missing. Throws when the file cannot be opened.
    static std::optional<DateTimeOffset> RawCaptureTime(const std::string& path);
};

}  // namespace selvano
