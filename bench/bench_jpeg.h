#pragma once

// A bare TurboJPEG decode to RGBA: the floor that the import and analysis
// benchmarks compare against, and a quick way to load their photos.

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "core/imaging/affine.h"
#include "core/imaging/bitmap.h"
#include "core/imaging/source_image.h"
#include "core/imaging/warp.h"

namespace selvano::bench {

// Empty when the bytes are no decodable JPEG.
inline SourceImage DecodeJpegRgba(const std::vector<unsigned char>& bytes) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    PixelVector<std::uint8_t> px;
    if (!bytes.empty() && tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space) == 0) {
        px.resize(static_cast<std::size_t>(w) * h * 4);
        if (tjDecompress2(tj, bytes.data(), bytes.size(), px.data(), w, 0, h, TJPF_RGBA, 0) != 0) px.clear();
    }
    tjDestroy(tj);
    if (px.empty()) return SourceImage();
    return SourceImage(w, h, std::move(px));
}

// Baseline 4:2:0 JPEG of an RGBA bitmap; empty when encoding fails.
inline std::vector<unsigned char> EncodeJpegRgba(const Bitmap& b, int quality = 92) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> bytes;
    if (tjCompress2(tj, b.Pixels.data(), b.Width, static_cast<int>(b.RowBytes), b.Height, TJPF_RGBA, &out, &size,
                    TJSAMP_420, quality, 0) == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// A portrait scaled up to 4000 x 6000 (24 MP), centred, as a JPEG: a frame
// of a studio camera.
inline std::vector<unsigned char> Portrait24Mp(const SourceImage& photo) {
    const double s = 6000.0 / photo.Height();
    const Affine toBig = Affine::RotateScale(0, s).Then(Affine::Translate(2000 - photo.Width() * s / 2, 0));
    FloatMap validity;
    return EncodeJpegRgba(Warp::Apply(photo, 4000, 6000, validity, toBig.Inverse()).ToBitmap());
}

}  // namespace selvano::bench
