#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/imaging/bitmap.h"
#include "core/import/import_result.h"
#include "core/import/source_format.h"

namespace selvano {

// Turns one camera file into upright pixels with the facts later stages need.
// Stateless: every member is safe to call from several threads at once.
//
// A file, bitmap or raw, is read once; its SHA-256 and size come from the
// same bytes that are decoded (hashed on a second thread, while decoding), so
// they always belong to the pixels even when the file changes on the card
// meanwhile. A FIFO, device or folder named like a photo is refused at once.
struct Importer {
    static constexpr const char* kHeicMessage =
        "HEIC bu platformda henüz desteklenmiyor (Windows: HEIF eklentisi + WIC; açık iş)";
    static constexpr const char* kNoRawMessage = "RAW desteği yok: selvano_raw/libraw yerel kütüphanesi bulunamadı";
    static constexpr const char* kUndecodablePrefix = "çözülemedi: ";

    // By the extension only (lower-cased); no extension is Other.
    static SourceFormat Detect(const std::string& path);
    // Detect is not Other, or the name ends in .webp, .bmp, .tif or .tiff.
    static bool IsSupported(const std::string& path);

    // Throws PlatformNotSupportedError (HEIF; raw while raw decoding is
    // missing), InvalidDataError "çözülemedi: <name>" (missing, not a regular
    // file, empty, damaged or cut-short bitmap, too few bytes for its frame
    // size), IoError (read failure after opening).
    static ImportResult Load(const std::string& path, std::optional<ImportOptions> options = std::nullopt);

    // The decode an import session scores and shows a frame from: a JPEG
    // whose long side exceeds maxSide decodes at half size inside the IDCT
    // (Scale 0.5, OriginalWidth and OriginalHeight the full upright size, no
    // Sha256: such a result never stands for the file); every other file
    // exactly as Load. Same failures as Load.
    static ImportResult LoadReduced(const std::string& path, const ImportOptions& options, int maxSide);

    // A quick picture of a JPEG to show while its decode runs: decoded at
    // the smallest eighth of its size whose long side reaches minSide (1/8 of
    // a 6000 px frame), upright, Scale that eighth, OriginalWidth and
    // OriginalHeight the full upright size, no Sha256. None for other files,
    // for a JPEG that would need more than half its size, and on any failure
    // (the decode proper reports it).
    static std::optional<ImportResult> LoadQuick(const std::string& path, int minSide);

    // An upright preview from a raw file's largest embedded JPEG; none for
    // other files and on any failure.
    static std::optional<PreviewResult> LoadRawPreview(const std::string& path, int maxEdge, double ratio);

    // Decodes a bitmap file upright into an unpremultiplied RGBA bitmap and
    // reports the EXIF orientation that was applied. Same failures as Load.
    static Bitmap LoadBitmap(const std::string& path, int& orientation);

    // SHA-256 of the whole file; IoError with the platform's message.
    static std::string Sha256(const std::string& path);

    // Facts of a raw file that frame its embedded JPEG.
    struct EmbeddedSource {
        int FullWidth = 0;   // sensor picture before the turn
        int FullHeight = 0;
        int Flip = 0;        // 0, 3, 5 or 6 as the raw decoder reports it
        std::shared_ptr<const RawInfo> Raw;
        double ExtractMs = 0;
    };
    // Builds the preview from the embedded JPEG bytes: aims at half the full
    // resolution when the JPEG is large enough to stand in for a half-size
    // decode (long side >= full long side * ratio), else at maxEdge, and uses
    // the decoder's eighth-step scaling when that lands within 97 % of the
    // aim. A JPEG cut short still gives a preview. None when undecodable.
    static std::optional<PreviewResult> PreviewFromJpeg(std::span<const std::uint8_t> jpeg, const std::string& path,
                                                        const EmbeddedSource& source, int maxEdge, double ratio,
                                                        std::chrono::steady_clock::time_point started);

    // EXIF orientation of a raw decoder's flip: 3 -> 3, 5 -> 8, 6 -> 6, else 1.
    static int OrientationFromFlip(int flip);

private:
    // The raw branch of Load: decodes into result (image, facts, sizes,
    // orientation, hash, rendering). Refuses when the raw shim is missing.
    static void LoadRaw(const std::string& path, const ImportOptions& options, ImportResult& result);
    // The raw branch of LoadRawPreview.
    static std::optional<PreviewResult> RawPreview(const std::string& path, int maxEdge, double ratio);
};

}  // namespace selvano
