/*
 * Decodes a TIFF held in memory to 8-bit RGBA through libtiff's client callbacks. DecodeTiff wraps
 * the bytes in a Source, which the callbacks receive as their handle and whose position Read and
 * Seek move. The dimensions are checked before pixel memory is allocated, and rows are taken in
 * stored order. A failed open, header check or decode throws InvalidDataError.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"
#include "core/import/orientation.h"

namespace selvano::BitmapCodec {
namespace {

struct Source {
    std::span<const std::uint8_t> data;
    toff_t pos = 0;
};

tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<Source*>(h);
    // A position at or past the end reads as zero bytes, which also keeps the subtraction below
    // from wrapping.
    if (n <= 0 || s->pos >= s->data.size()) return 0;
    const auto take = std::min<toff_t>(static_cast<toff_t>(n), s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, take);
    s->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t Write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
    s->pos = base + off;
    return s->pos;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<Source*>(h)->data.size(); }
// Zero tells libtiff that no mapping is available, so it goes through Read and Seek.
int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}

// Keeps the latest error text, cut to 255 bytes, and returns nonzero so that libtiff calls no
// further handler. Warnings come with a null user and are dropped.
int Quiet(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    if (user) {
        char buf[256];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *static_cast<std::string*>(user) = buf;
    }
    return 1;
}

}  // namespace

DecodedBitmap DecodeTiff(std::span<const std::uint8_t> bytes) {
    Source src{bytes};
    std::string why;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, &why);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, Read, Write, Seek, Close, Size, Map, Unmap, opts);
    // The options are needed only during the open call, so they are freed before its result is
    // tested.
    TIFFOpenOptionsFree(opts);
    if (!tif) throw InvalidDataError("tiff: " + why);

    DecodedBitmap out;
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg)) {
        TIFFClose(tif);
        throw InvalidDataError(std::string("tiff: ") + emsg);
    }
    // Take the rows as stored; the orientation is applied by the caller like
    // for every other format.
    img.orientation = ORIENTATION_TOPLEFT;
    // Equal stored and requested orientations make libtiff flip nothing.
    img.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t w = img.width, h = img.height;
    bool ok = w > 0 && h > 0 && static_cast<std::int64_t>(w) * h <= kMaxPixels && !Sparse(bytes.size(), w, h);
    if (ok) {
        out.Width = static_cast<int>(w);
        out.Height = static_cast<int>(h);
        out.Rgba = PixelVector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4);
        // Packed as R | G << 8 | B << 16 | A << 24, i.e. RGBA bytes here.
        ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(out.Rgba.data()), w, h) != 0;
        // libtiff multiplies unassociated alpha into the colours itself, so both kinds arrive
        // premultiplied.
        out.Premultiplied = img.alpha == EXTRASAMPLE_ASSOCALPHA || img.alpha == EXTRASAMPLE_UNASSALPHA;
    }
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
    if (!ok) throw InvalidDataError("tiff: cannot decode" + (why.empty() ? std::string() : ": " + why));
    out.Orientation = Orientation::FromTiff(bytes);
    return out;
}

}  // namespace selvano::BitmapCodec
