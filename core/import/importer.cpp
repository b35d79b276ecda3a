/*
 * Loads a photo file as upright pixels plus the facts about it, by one of several routes. Load
 * picks raw or bitmap from the extension, reads the file once and hashes that buffer on a second
 * thread beside the decode. LoadReduced and LoadQuick share DecodeScaled for smaller JPEG decodes
 * without a hash, while raw previews go through RawPreview into PreviewFromJpeg. No state is kept
 * between calls; the hashing thread works on locals of its caller, which must therefore wait for
 * it before returning or throwing.
 */
#include "core/import/importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <vector>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"
#include "core/import/dng_tags.h"
#include "core/import/orientation.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_render.h"
#include "core/import/regular_file.h"
#include "core/hash/sha256.h"

namespace selvano {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Entries must be lower-case and start with the dot, because OneOf compares them exactly with what
// Extension returns.
constexpr std::array<const char*, 18> kRawExtensions = {".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw",
                                                        ".srf", ".sr2", ".raf", ".orf", ".rw2", ".pef",
                                                        ".dng", ".3fr", ".iiq", ".rwl", ".srw", ".x3f"};
constexpr std::array<const char*, 3> kHeifExtensions = {".heic", ".heif", ".hif"};
constexpr std::array<const char*, 4> kOtherBitmapExtensions = {".webp", ".bmp", ".tif", ".tiff"};

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Works on the file name alone, so a dot in a folder name does not count: "/a.b/IMG.JPG" gives
// ".jpg", while "/a.b/IMG" and "IMG." give an empty string.
std::string Extension(const std::string& path) {
    const std::string name = FileName(path);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return {};
    std::string ext = name.substr(dot);
    // Lowers ASCII letters only, so the result does not depend on the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

template <std::size_t N>
bool OneOf(const std::string& ext, const std::array<const char*, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

// Purely lexical: "." and ".." are folded without resolving symbolic links. If the absolute path
// cannot be formed, the path comes back as given instead of failing the import.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

[[noreturn]] void Undecodable(const std::string& path) {
    throw InvalidDataError(Importer::kUndecodablePrefix + FileName(path));
}

// The whole file in one buffer. A file that cannot be opened (missing, a
// folder, a FIFO) counts as undecodable; a failing read afterwards is an I/O
// error.
FileBuffer ReadAll(const std::string& path) {
    const RegularFile file(path);
    if (!file.IsOpen()) Undecodable(path);
    return file.ReadAll();
}

// Width and Height are measured after the turn; Orientation is the EXIF value that was found, kept
// for reporting and not to be applied again.
struct Upright {
    int Width = 0;
    int Height = 0;
    PixelVector<std::uint8_t> Rgba;
    bool Premultiplied = false;
    int Orientation = 1;
};

Upright DecodeUpright(std::span<const std::uint8_t> bytes, const std::string& path) {
    DecodedBitmap d;
    try {
        d = BitmapCodec::Decode(bytes);
    } catch (const InvalidDataError&) {
        Undecodable(path);
    }
    Upright u;
    u.Orientation = d.Orientation;
    // A frame the decoder already delivered upright keeps its size. Otherwise a quarter turn
    // exchanges the sides: 6000 x 4000 with orientation 6 becomes 4000 x 6000.
    const bool swap = !d.Upright && Orientation::SwapsAxes(d.Orientation);
    u.Width = swap ? d.Height : d.Width;
    u.Height = swap ? d.Width : d.Height;
    u.Premultiplied = d.Premultiplied;
    // Apply gets the stored size from d, not the exchanged size in u, because it has to walk the
    // pixels as they were decoded.
    u.Rgba = d.Upright ? std::move(d.Rgba) : Orientation::Apply(std::move(d.Rgba), d.Width, d.Height, d.Orientation);
    return u;
}

// A JPEG straight into the source image's pixel memory, skipping the zero
// fill of a fresh camera-size buffer; the decoder writes every byte.
SourceImage DecodeJpegSource(std::span<const std::uint8_t> bytes, const std::string& path, std::int32_t& orientation) {
    BitmapCodec::DecodedFrame f;
    try {
        f = BitmapCodec::DecodeJpegFrame(bytes);
    } catch (const InvalidDataError&) {
        Undecodable(path);
    }
    orientation = f.Orientation;
    // The cast comes first so that the whole product is computed as size_t; in int, a very large
    // frame times 4 bytes per pixel could overflow.
    const std::size_t size = static_cast<std::size_t>(f.Width) * f.Height * 4;
    return SourceImage(f.Width, f.Height, std::move(f.Rgba), size);
}

SourceImage ToSourceImage(Upright u) {
    // Straight alpha can move into the image directly. Premultiplied pixels are wrapped in a
    // Bitmap marked Premul first, so that FromBitmap knows how to read them.
    if (!u.Premultiplied) return SourceImage(u.Width, u.Height, std::move(u.Rgba));
    Bitmap b;
    b.Width = u.Width;
    b.Height = u.Height;
    b.RowBytes = static_cast<std::size_t>(u.Width) * 4;
    b.Alpha = AlphaType::Premul;
    b.Pixels = std::move(u.Rgba);
    return SourceImage::FromBitmap(b);
}

}  // namespace

// The content is not looked at, so .webp, .bmp and .tif come out as Other although IsSupported
// accepts them. Load and the JPEG shortcuts therefore sniff the bytes again before choosing a
// decoder.
SourceFormat Importer::Detect(const std::string& path) {
    const std::string ext = Extension(path);
    if (OneOf(ext, kRawExtensions)) return SourceFormat::Raw;
    if (OneOf(ext, kHeifExtensions)) return SourceFormat::Heic;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") return SourceFormat::Jpeg;
    if (ext == ".png") return SourceFormat::Png;
    return SourceFormat::Other;
}

bool Importer::IsSupported(const std::string& path) {
    return Detect(path) != SourceFormat::Other || OneOf(Extension(path), kOtherBitmapExtensions);
}

// Flip 3 is a half turn, 5 a quarter turn counter-clockwise and 6 a quarter turn clockwise.
// PreviewFromJpeg turns its pixels by the same table, so the two must stay in step.
int Importer::OrientationFromFlip(int flip) {
    switch (flip) {
        case 3: return 3;
        case 5: return 8;
        case 6: return 6;
        default: return 1;
    }
}

ImportResult Importer::Load(const std::string& path, std::optional<ImportOptions> options) {
    const ImportOptions opts = options.value_or(ImportOptions{});
    const SourceFormat format = Detect(path);
    const auto t0 = Clock::now();
    // Decided before the file is opened, so a missing .heic file also reports the platform error,
    // not an undecodable one.
    if (format == SourceFormat::Heic) throw PlatformNotSupportedError(kHeicMessage);

    ImportResult r;
    r.Format = format;
    r.Path = Absolute(path);
    if (format == SourceFormat::Raw) {
        LoadRaw(path, opts, r);
        return r;
    }

    const FileBuffer bytes = ReadAll(path);
    // Hash beside the decode; the future is always waited for, so the
    // bytes outlive the hashing thread on every path.
    std::future<std::string> hash;
    try {
        // The leading :: is needed because inside Importer the plain name Sha256 means the member
        // function, not the hash class.
        hash = std::async(std::launch::async, [&bytes] { return ::selvano::Sha256::Hex(std::span<const std::uint8_t>(bytes)); });
    } catch (const std::system_error&) {  // no thread to spare: hash afterwards
        // A deferred hash runs on the calling thread, inside the wait or get below.
        hash = std::async(std::launch::deferred, [&bytes] { return ::selvano::Sha256::Hex(std::span<const std::uint8_t>(bytes)); });
    }
    try {
        // The bytes decide the decoder, not the name: a PNG saved as .jpg takes the other branch
        // and still loads, though r.Format stays Jpeg.
        if (BitmapCodec::Sniff(bytes) == BitmapCodec::Kind::Jpeg) {
            r.Image = DecodeJpegSource(bytes, path, r.ExifOrientation);
        } else {
            Upright u = DecodeUpright(bytes, path);
            r.ExifOrientation = u.Orientation;
            r.Image = ToSourceImage(std::move(u));
        }
    } catch (...) {
        hash.wait();
        throw;
    }
    r.OriginalWidth = r.Image.Width();
    r.OriginalHeight = r.Image.Height();
    // Taken before hash.get, so waiting for the hash is not counted; reading the file is.
    r.DecodeMs = MsSince(t0);
    r.Sha256 = hash.get();
    r.FileSize = static_cast<std::int64_t>(bytes.size());
    return r;
}

namespace {

// The JPEG in bytes decoded at scale (a multiple of 1/8), upright; Scale and the full
// upright size recorded, no SHA-256.
ImportResult DecodeScaled(const std::string& path, const FileBuffer& bytes, const BitmapCodec::JpegInfo& full,
                          float scale, Clock::time_point t0) {
    const std::span<const std::uint8_t> data(bytes);
    // full must come from ReadJpegInfo on these same bytes, since the reduced size handed to the
    // decoder is derived from it.
    const BitmapCodec::JpegInfo reduced = BitmapCodec::JpegScaledSize(full, scale);
    BitmapCodec::DecodedFrame f;
    try {
        f = BitmapCodec::DecodeJpegFrame(data, 0, &reduced);
    } catch (const InvalidDataError&) {
        Undecodable(path);
    }
    ImportResult r;
    r.Format = SourceFormat::Jpeg;
    r.Path = Absolute(path);
    r.ExifOrientation = f.Orientation;
    // full holds the size as stored, before any turn, whereas f is already upright. A 6000 x 4000
    // JPEG with orientation 6 thus records 4000 x 6000 as its original size.
    const bool swap = Orientation::SwapsAxes(f.Orientation);
    r.OriginalWidth = swap ? full.Height : full.Width;
    r.OriginalHeight = swap ? full.Width : full.Height;
    // Eighths are exact in float, so widening to double gives exactly 0.5 or 0.375.
    r.Scale = scale;
    const std::size_t size = static_cast<std::size_t>(f.Width) * f.Height * 4;
    r.Image = SourceImage(f.Width, f.Height, std::move(f.Rgba), size);
    r.FileSize = static_cast<std::int64_t>(bytes.size());
    r.DecodeMs = MsSince(t0);
    return r;
}

}  // namespace

ImportResult Importer::LoadReduced(const std::string& path, const ImportOptions& options, int maxSide) {
    // Each fallback to Load reads the file anew, so that result has a hash and pixels from one and
    // the same read.
    if (Detect(path) != SourceFormat::Jpeg) return Load(path, options);
    const auto t0 = Clock::now();
    const FileBuffer bytes = ReadAll(path);
    const std::span<const std::uint8_t> data(bytes);
    if (BitmapCodec::Sniff(data) != BitmapCodec::Kind::Jpeg) return Load(path, options);
    BitmapCodec::JpegInfo full;
    try {
        full = BitmapCodec::ReadJpegInfo(data);
    } catch (const InvalidDataError&) {
        Undecodable(path);
    }
    // With maxSide 3000, a 3000 px frame loads in full and a 3001 px frame is halved. The scale is
    // fixed at one half, so a 12000 px frame comes out at 6000, still above maxSide.
    if (std::max(full.Width, full.Height) <= maxSide) return Load(path, options);
    return DecodeScaled(path, bytes, full, 0.5f, t0);
}

std::optional<ImportResult> Importer::LoadQuick(const std::string& path, int minSide) {
    if (Detect(path) != SourceFormat::Jpeg || minSide < 1) return std::nullopt;
    try {
        const auto t0 = Clock::now();
        const FileBuffer bytes = ReadAll(path);
        const std::span<const std::uint8_t> data(bytes);
        if (BitmapCodec::Sniff(data) != BitmapCodec::Kind::Jpeg) return std::nullopt;
        const BitmapCodec::JpegInfo full = BitmapCodec::ReadJpegInfo(data);
        const int longSide = std::max(full.Width, full.Height);
        // Finds the smallest n with longSide * n >= 8 * minSide, stopping at 8. For 6000 px and
        // minSide 1000, n = 1 gives 6000 < 8000 and n = 2 gives 12000, so the picture is decoded
        // at 2/8, 1500 px long. The products are 64-bit so they cannot overflow.
        int eighths = 1;
        while (eighths < 8 && static_cast<long long>(longSide) * eighths < 8LL * minSide) ++eighths;
        // For 6000 px and minSide 4000, n reaches 6, and the caller gets none.
        if (eighths > 4) return std::nullopt;
        return DecodeScaled(path, bytes, full, static_cast<float>(eighths) / 8.0f, t0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Bitmap Importer::LoadBitmap(const std::string& path, int& orientation) {
    const FileBuffer bytes = ReadAll(path);
    Upright u = DecodeUpright(bytes, path);
    // Written only once the decode has succeeded; when this method throws, the caller's variable
    // is unchanged.
    orientation = u.Orientation;
    Bitmap b;
    b.Width = u.Width;
    b.Height = u.Height;
    b.RowBytes = static_cast<std::size_t>(u.Width) * 4;
    b.Alpha = u.Premultiplied ? AlphaType::Premul : AlphaType::Unpremul;
    b.Pixels = std::move(u.Rgba);
    return u.Premultiplied ? SourceImage::ToUnpremulRgba(b) : b;
}

std::string Importer::Sha256(const std::string& path) {
    const RegularFile file(path);
    // Unlike Load, a file that cannot be opened is an I/O error here, with the reason taken from
    // the system.
    if (!file.IsOpen()) throw IoError(std::strerror(file.Error()));
    ::selvano::Sha256 hash;
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(file.Fd(), buf.data(), buf.size());
        // A read interrupted by a signal has consumed nothing and is simply repeated. Short reads
        // are fine too, since only the n bytes received are hashed; zero marks the end of the
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError(std::strerror(errno));
        if (n == 0) break;
        hash.Update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    }
    return hash.HexDigest();
}

std::optional<PreviewResult> Importer::LoadRawPreview(const std::string& path, int maxEdge, double ratio) {
    if (Detect(path) != SourceFormat::Raw) return std::nullopt;
    try {
        return RawPreview(path, maxEdge, ratio);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PreviewResult> Importer::PreviewFromJpeg(std::span<const std::uint8_t> jpeg, const std::string& path,
                                                       const EmbeddedSource& source, int maxEdge, double ratio,
                                                       Clock::time_point started) {
    try {
        const BitmapCodec::JpegInfo full = BitmapCodec::ReadJpegInfo(jpeg);
        const int embLong = std::max(full.Width, full.Height);
        int fullLong = std::max(source.FullWidth, source.FullHeight);
        // Without a known sensor size the JPEG stands for full resolution itself, which also keeps
        // the later division meaningful.
        if (fullLong <= 0) fullLong = embLong;

        PreviewResult p;
        p.ScoreCapable = embLong >= fullLong * ratio;
        // With a full long side of 6000 and ratio 0.5, a 3000 px JPEG qualifies and aims at 3000.
        // A 1620 px one does not, and with maxEdge 2048 it aims at 1620, so it is never enlarged.
        const int target = p.ScoreCapable ? static_cast<int>(std::ceil(fullLong * 0.5)) : std::min(maxEdge, embLong);
        BitmapCodec::JpegInfo size = full;
        if (target < embLong) {
            const auto scaled =
                BitmapCodec::JpegScaledSize(full, static_cast<float>(target) / static_cast<float>(embLong));
            // For an aim of 3000 the scaled long side must be at least 2910. Below that the JPEG
            // is decoded at its full size, larger than the aim rather than too small.
            if (std::max(scaled.Width, scaled.Height) >= 0.97 * target) size = scaled;
        }
        DecodedBitmap d = BitmapCodec::DecodeJpeg(jpeg, /*allowTruncated=*/true, &size);
        SourceImage img(d.Width, d.Height, std::move(d.Rgba));
        // The turn comes from the raw file's flip; the orientation the JPEG decoder reports is not
        // used here.
        const int turns = source.Flip == 3 ? 2 : source.Flip == 5 ? 3 : source.Flip == 6 ? 1 : 0;
        p.Image = img.RotateQuarter(turns);
        p.Path = Absolute(path);
        p.Raw = source.Raw;
        p.ExifOrientation = OrientationFromFlip(source.Flip);
        // Uses the size really decoded, not the aim: 6000 over 3000 gives 2. Long sides are
        // compared, so the turn does not matter.
        p.FullResFactor = static_cast<double>(fullLong) / std::max(p.Image.Width(), p.Image.Height());
        p.EmbeddedWidth = full.Width;
        p.EmbeddedHeight = full.Height;
        p.ExtractMs = source.ExtractMs;
        p.TotalMs = MsSince(started);
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Importer::LoadRaw(const std::string& path, const ImportOptions& options, ImportResult& result) {
    if (!LibRaw::IsAvailable()) throw PlatformNotSupportedError(kNoRawMessage);
    const auto t0 = Clock::now();
    // One read of the file: the hash (on its own thread), the size, the
    // rendering tags and the decode all come from these bytes. They go as soon
    // as both the hash and LibRaw's unpacking are done with them, whichever
    // ends last; the development never waits for the hash.
    FileBuffer bytes = LibRaw::ReadFile(path);
    // Taken before the hashing thread starts, because the buffer may be released at any point
    // after both users finish.
    result.FileSize = static_cast<std::int64_t>(bytes.size());
    std::atomic<int> users{2};
    const auto done = [&users, &bytes] {
        // fetch_sub returns the count before the decrement, so exactly the second caller sees 1
        // and frees the buffer. With a deferred hash that happens only in the final get, and the
        // bytes stay in memory until then.
        if (users.fetch_sub(1) == 1) bytes.Release();
    };
    const auto hashBytes = [&bytes, &done] {
        std::string digest = ::selvano::Sha256::Hex(std::span<const std::uint8_t>(bytes));
        done();
        return digest;
    };
    std::future<std::string> hash;
    try {
        hash = std::async(std::launch::async, hashBytes);
    } catch (const std::system_error&) {  // no thread to spare: hash afterwards
        hash = std::async(std::launch::deferred, hashBytes);
    }
    RawDecode d;
    std::optional<RawRenderInfo> render;
    try {
        std::optional<DngRenderTags> tags;
        // Must come before DecodeBuffer, which is handed done: once it has called that, the bytes
        // may be gone.
        if (options.RawRender && Extension(path) == ".dng") tags = DngTags::ReadBuffer(bytes);
        RawDecodeOptions decode;
        decode.HalfSize = options.RawHalfSize;
        decode.CameraWb = options.RawCameraWb;
        d = LibRaw::DecodeBuffer(bytes, path, decode, done);
        if (options.RawRender) render = RawRender::Apply(d.Samples, d.Width, d.Height, tags, d.Info.Flip);
    } catch (...) {
        // The hashing thread refers to bytes, users and done in this frame, so it has to end
        // before the exception unwinds them.
        hash.wait();
        throw;
    }
    const int flip = d.Info.Flip;
    // Info has the size before the turn, so 6000 x 4000 with flip 6 is recorded as 4000 x 6000.
    const bool turned = flip == 5 || flip == 6;
    result.Image = SourceImage(d.Width, d.Height, std::move(d.Samples));
    result.HalfSize = options.RawHalfSize;
    result.ExifOrientation = OrientationFromFlip(flip);
    result.OriginalWidth = turned ? d.Info.Height : d.Info.Width;
    result.OriginalHeight = turned ? d.Info.Width : d.Info.Height;
    // Info is moved away here; the flip and sizes have to be read above.
    result.Raw = std::make_shared<const RawInfo>(std::move(d.Info));
    if (render) result.RawRender = std::make_shared<const RawRenderInfo>(std::move(*render));
    result.DecodeMs = MsSince(t0);
    result.Sha256 = hash.get();
}

std::optional<PreviewResult> Importer::RawPreview(const std::string& path, int maxEdge, double ratio) {
    if (!LibRaw::IsAvailable()) return std::nullopt;
    const auto started = Clock::now();
    RawJpeg j = LibRaw::LargestJpeg(path);
    if (!j.Bytes) return std::nullopt;
    EmbeddedSource source;
    // The sizes and flip are copied before Info moves into the shared handle below.
    source.FullWidth = j.Info.Width;
    source.FullHeight = j.Info.Height;
    source.Flip = j.Info.Flip;
    source.Raw = std::make_shared<const RawInfo>(std::move(j.Info));
    // Covers finding and extracting the JPEG only; started is passed on so that TotalMs spans
    // extraction and decoding.
    source.ExtractMs = MsSince(started);
    return PreviewFromJpeg(*j.Bytes, path, source, maxEdge, ratio, started);
}

}  // namespace selvano
