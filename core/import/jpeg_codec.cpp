#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"
#include "core/import/orientation.h"

namespace selvano::BitmapCodec {
namespace {

struct TjCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

TjHandle OpenDecoder() {
    TjHandle h(tjInitDecompress());
    if (!h) throw InvalidDataError("turbojpeg: cannot create a decoder");
    return h;
}

JpegInfo Header(void* h, std::span<const std::uint8_t> b) {
    int w = 0, ht = 0, sub = 0, cs = 0;
    if (b.empty() || tjDecompressHeader3(h, b.data(), static_cast<unsigned long>(b.size()), &w, &ht, &sub, &cs) != 0)
        throw InvalidDataError(std::string("jpeg: ") + tjGetErrorStr2(h));
    if (w <= 0 || ht <= 0) throw InvalidDataError("jpeg: empty frame");
    return {w, ht};
}

}  // namespace

JpegInfo ReadJpegInfo(std::span<const std::uint8_t> bytes) {
    auto h = OpenDecoder();
    return Header(h.get(), bytes);
}

JpegInfo JpegScaledSize(const JpegInfo& full, float scale) {
    // The decoder scales by eighths; take the smallest that still reaches the
    // requested scale, as IDCT scaling then needs no further resampling.
    int num = static_cast<int>(std::ceil(static_cast<double>(scale) * 8.0 - 1e-6));
    num = std::clamp(num, 1, 8);
    const tjscalingfactor f{num, 8};
    return {TJSCALED(full.Width, f), TJSCALED(full.Height, f)};
}

DecodedBitmap DecodeJpeg(std::span<const std::uint8_t> bytes, bool allowTruncated, const JpegInfo* scaledTo) {
    auto h = OpenDecoder();
    const JpegInfo full = Header(h.get(), bytes);
    const JpegInfo size = scaledTo ? *scaledTo : full;
    DecodedBitmap out;
    out.Width = size.Width;
    out.Height = size.Height;
    out.Rgba = PixelVector<std::uint8_t>(static_cast<std::size_t>(size.Width) * size.Height * 4);
    const int rc = tjDecompress2(h.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), out.Rgba.data(),
                                 size.Width, 0, size.Height, TJPF_RGBA, 0);
    if (rc != 0) {
        const std::string why = tjGetErrorStr2(h.get());
        // Harmless warnings (stray bytes before a marker, say) keep the
        // picture; a file cut short or a fatal error does not.
        const bool warning = tjGetErrorCode(h.get()) == TJERR_WARNING;
        const bool truncated = why.find("Premature end") != std::string::npos;
        if (!warning || (truncated && !allowTruncated)) throw InvalidDataError("jpeg: " + why);
    }
    out.Orientation = Orientation::FromJpeg(bytes);
    return out;
}

}  // namespace selvano::BitmapCodec
