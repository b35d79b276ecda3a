#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/imaging/source_image.h"
#include "core/import/source_format.h"

namespace selvano {

// Camera facts of a raw file and what the raw rendering did; defined with the
// raw binding. Held through shared handles so that bitmap imports never need
// the raw headers.
struct RawInfo;
struct RawRenderInfo;

// The choices of one source import; all true by default.
struct ImportOptions {
    bool RawHalfSize = true;
    bool RawCameraWb = true;
    bool RawRender = true;

    bool operator==(const ImportOptions&) const = default;
};

// One source file as loaded. Image is always upright: 8-bit RGBA for bitmaps,
// 16-bit RGB for raw files.
struct ImportResult {
    SourceImage Image;
    SourceFormat Format = SourceFormat::Other;
    std::string Path;    // absolute
    std::string Sha256;  // 64 lower-case hex digits, of the very bytes decoded
    std::int64_t FileSize = 0;
    std::int32_t OriginalWidth = 0;  // full-resolution upright size
    std::int32_t OriginalHeight = 0;
    bool HalfSize = false;
    // Image pixels per full-resolution pixel: below 1 only for a JPEG that
    // Importer::LoadReduced decoded reduced (a half-size raw keeps 1 and says
    // so through HalfSize).
    double Scale = 1;
    std::shared_ptr<const RawInfo> Raw;  // none for bitmaps
    double DecodeMs = 0;                 // hashing excluded
    std::int32_t ExifOrientation = 1;    // 1..8, already applied to Image
    std::shared_ptr<const RawRenderInfo> RawRender;
};

// An upright 8-bit preview of a raw file made from its largest embedded JPEG.
struct PreviewResult {
    SourceImage Image;
    std::string Path;
    std::shared_ptr<const RawInfo> Raw;
    std::int32_t ExifOrientation = 1;
    double FullResFactor = 1;  // full-resolution long side / Image long side
    bool ScoreCapable = false;
    std::int32_t EmbeddedWidth = 0;
    std::int32_t EmbeddedHeight = 0;
    double ExtractMs = 0;
    double TotalMs = 0;
};

}  // namespace selvano
