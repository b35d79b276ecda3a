#include "core/master/master_image.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/hash/sha256.h"

namespace selvano {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The image data is deflated in bands of about this many filtered bytes,
// each on its own and primed with the window before it, so the bands run in
// parallel and the stream stays about as small as one pass makes it. The
// band height depends on the width only, so the bytes do not depend on the
// worker count.
constexpr std::size_t kBandBytes = 256 * 1024;
constexpr std::size_t kWindowBytes = 32 * 1024;
// zlib header of a 32 KiB window at a "fast" level (2 to 5).
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x5E};

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void AppendChunk(Bytes& out, const char* type, std::span<const std::uint8_t> data) {
    std::uint8_t head[8];
    PutU32(head, static_cast<std::uint32_t>(data.size()));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, head + 4, 4);
    // zlib takes a null buffer as a request for the initial value.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::uint8_t tail[4];
    PutU32(tail, static_cast<std::uint32_t>(crc));
    out.insert(out.end(), tail, tail + 4);
}

// Rgb::B8, inlined for the row loop.
inline std::uint8_t Byte(float v) {
    const float t = v * 255.0f + 0.5f;
    if (!(t >= 1.0f)) return 0;
    if (t >= 255.0f) return 255;
    return static_cast<std::uint8_t>(static_cast<int>(t));
}

// Rows y0..y1 as stored: each a Sub filter byte, then every RGBA byte less
// the one four before it. Colour is cleared where the alpha byte is 0.
void FilterRows(const Rgb& rgb, const FloatMap& alpha, int y0, int y1, std::uint8_t* out) {
    const int w = rgb.Width;
    for (int y = y0; y < y1; ++y) {
        std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        *out++ = 1;
        std::uint8_t prev[4] = {0, 0, 0, 0};
        for (int x = 0; x < w; ++x, ++i, out += 4) {
            const std::uint8_t a = Byte(alpha[i]);
            std::uint8_t c[4] = {0, 0, 0, 0};
            if (a != 0) {
                c[0] = Byte(rgb.R[i]);
                c[1] = Byte(rgb.G[i]);
                c[2] = Byte(rgb.B[i]);
                c[3] = a;
            }
            for (int k = 0; k < 4; ++k) {
                out[k] = static_cast<std::uint8_t>(c[k] - prev[k]);
                prev[k] = c[k];
            }
        }
    }
}

// A raw deflate stream at level 3 with the filtered-data strategy libpng
// picks for filtered rows.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&z_, 3, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) throw InvalidOperationError("PNG kodlanamadı");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends raw, deflated after dictionary, to out: ends on a byte
    // boundary (sync flush) or, for the last band, with the final block.
    void Band(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> raw, bool last, Bytes& out) {
        bool ok = deflateReset(&z_) == Z_OK;
        if (ok && !dictionary.empty()) {
            ok = deflateSetDictionary(&z_, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
        }
        if (!ok) throw InvalidOperationError("PNG kodlanamadı");
        std::size_t used = out.size();
        out.resize(used + deflateBound(&z_, raw.size()) + 64);
        z_.next_in = const_cast<Bytef*>(raw.data());
        z_.avail_in = static_cast<uInt>(raw.size());
        for (;;) {
            z_.next_out = out.data() + used;
            z_.avail_out = static_cast<uInt>(out.size() - used);
            const int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
            used = out.size() - z_.avail_out;
            if (rc == Z_STREAM_ERROR) throw InvalidOperationError("PNG kodlanamadı");
            if (last ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
            out.resize(out.size() * 2);
        }
        out.resize(used);
    }

private:
    z_stream z_{};
};

// One band's IDAT chunk: length, type, data and, except for the last band
// (whose data ends with the stream's checksum), its CRC.
struct Band {
    Bytes Chunk;
    uLong Crc = 0;
    uLong Adler = 1;
    std::size_t RawBytes = 0;
};

}  // namespace

std::vector<std::vector<std::uint8_t>> MasterImage::EncodePngPieces() const {
    const int w = rgb_.Width;
    const int h = rgb_.Height;
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF / 4) throw InvalidOperationError("PNG kodlanamadı");
    const std::size_t stride = 1 + static_cast<std::size_t>(w) * 4;
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / stride, 1, static_cast<std::size_t>(h)));
    const int bandCount = (h + bandRows - 1) / bandRows;
    const int windowRows = static_cast<int>((kWindowBytes + stride - 1) / stride);
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));

    // Each loop chunk takes the bands that start in its rows.
    Par::Rows(h, [&](int first, int last) {
        Deflater deflater;
        Bytes raw;
        for (int b = (first + bandRows - 1) / bandRows; b < bandCount && b * bandRows < last; ++b) {
            const int y0 = b * bandRows;
            const int y1 = std::min(h, y0 + bandRows);
            const int d0 = std::max(0, y0 - windowRows);
            const std::size_t dictBytes = std::min(kWindowBytes, static_cast<std::size_t>(y0 - d0) * stride);
            raw.resize(static_cast<std::size_t>(y1 - d0) * stride);
            FilterRows(rgb_, alpha_, d0, y1, raw.data());
            const std::span<const std::uint8_t> own(raw.data() + static_cast<std::size_t>(y0 - d0) * stride,
                                                    static_cast<std::size_t>(y1 - y0) * stride);
            Band& band = bands[static_cast<std::size_t>(b)];
            band.RawBytes = own.size();
            band.Adler = adler32(1L, own.data(), static_cast<uInt>(own.size()));
            Bytes& chunk = band.Chunk;
            chunk.assign(8, 0);
            std::memcpy(chunk.data() + 4, "IDAT", 4);
            if (b == 0) chunk.insert(chunk.end(), kZlibHeader, kZlibHeader + 2);
            const std::span<const std::uint8_t> dictionary(own.data() - dictBytes, dictBytes);
            deflater.Band(dictionary, own, b == bandCount - 1, chunk);
            band.Crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
            if (b != bandCount - 1) {
                PutU32(chunk.data(), static_cast<std::uint32_t>(chunk.size() - 8));
                std::uint8_t crc[4];
                PutU32(crc, static_cast<std::uint32_t>(band.Crc));
                chunk.insert(chunk.end(), crc, crc + 4);
            }
        }
    });

    uLong adler = bands[0].Adler;
    for (std::size_t b = 1; b < bands.size(); ++b) {
        adler = adler32_combine(adler, bands[b].Adler, static_cast<z_off_t>(bands[b].RawBytes));
    }
    Band& lastBand = bands.back();
    std::uint8_t tail[4];
    PutU32(tail, static_cast<std::uint32_t>(adler));
    lastBand.Chunk.insert(lastBand.Chunk.end(), tail, tail + 4);
    PutU32(lastBand.Chunk.data(), static_cast<std::uint32_t>(lastBand.Chunk.size() - 8));
    PutU32(tail, static_cast<std::uint32_t>(crc32(lastBand.Crc, tail, 4)));
    lastBand.Chunk.insert(lastBand.Chunk.end(), tail, tail + 4);

    std::vector<Bytes> pieces;
    pieces.reserve(bands.size() + 2);
    Bytes& head = pieces.emplace_back();
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    head.assign(kSignature, kSignature + 8);
    std::uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};  // 8-bit RGBA, not interlaced
    PutU32(ihdr, static_cast<std::uint32_t>(w));
    PutU32(ihdr + 4, static_cast<std::uint32_t>(h));
    AppendChunk(head, "IHDR", ihdr);
    const std::uint8_t perceptual[1] = {0};
    AppendChunk(head, "sRGB", perceptual);
    for (Band& band : bands) pieces.push_back(std::move(band.Chunk));
    AppendChunk(pieces.emplace_back(), "IEND", {});
    return pieces;
}

MasterImage::MasterImage(selvano::Rgb rgb, FloatMap alpha) : rgb_(std::move(rgb)), alpha_(std::move(alpha)) {
    if (alpha_.size() != static_cast<std::size_t>(rgb_.Width) * static_cast<std::size_t>(rgb_.Height)) {
        throw ArgumentError("alpha size");
    }
}

std::vector<std::uint8_t> MasterImage::EncodePng() const {
    std::vector<Bytes> pieces = EncodePngPieces();
    std::size_t size = 0;
    for (const Bytes& p : pieces) size += p.size();
    Bytes out;
    out.reserve(size);
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string MasterImage::SavePng(const std::string& path) const {
    const std::vector<Bytes> pieces = EncodePngPieces();
    Sha256 hash;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (const Bytes& p : pieces) {
        if (f) f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
        hash.Update(p);
    }
    if (f) f.close();
    if (!f) throw IoError("yazılamadı: " + path);
    return hash.HexDigest();
}

MasterImage MasterImage::LoadPng(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        std::ifstream f(path, std::ios::binary);
        if (f) bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // A folder or an unreadable device reads as nothing.
        bytes.clear();
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        throw InvalidDataError("PNG okunamadı: " + path);
    }
    image.format = PNG_FORMAT_RGBA;
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        throw InvalidDataError("PNG okunamadı: " + path);
    }
    selvano::Rgb rgb(w, h);
    FloatMap alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    Par::Rows(h, [&](int first, int last) {
        for (std::size_t i = static_cast<std::size_t>(first) * static_cast<std::size_t>(w);
             i < static_cast<std::size_t>(last) * static_cast<std::size_t>(w); ++i) {
            const std::uint8_t* p = pixels.data() + i * 4;
            rgb.R[i] = p[0] / 255.0f;
            rgb.G[i] = p[1] / 255.0f;
            rgb.B[i] = p[2] / 255.0f;
            alpha[i] = p[3] / 255.0f;
        }
    });
    return MasterImage(std::move(rgb), std::move(alpha));
}

}  // namespace selvano
