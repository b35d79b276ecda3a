/*
 * Converts between JPEG bytes and pixels with TurboJPEG. FromJpeg keeps both the pixels and the
 * file's bytes, FromBitmap leaves Jpeg null, and EncodeJpeg returns bytes without building a
 * SheetImage. A small guard owns each TurboJPEG handle, so it is released when an error is thrown.
 */
#include "core/print/sheet_image.h"

#include <turbojpeg.h>

#include <string>

#include "core/base/errors.h"

namespace selvano {
namespace {

struct TjHandle {
    tjhandle H;
    explicit TjHandle(tjhandle h) : H(h) {}
    ~TjHandle() {
        if (H) tjDestroy(H);
    }
};

}  // namespace

SheetImagePtr SheetImage::FromJpeg(std::vector<std::uint8_t> bytes) {
    TjHandle tj(tjInitDecompress());
    if (!tj.H) throw InvalidDataError("JPEG okunamadı: TurboJPEG açılamadı");
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj.H, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &space) != 0)
        throw InvalidDataError(std::string("JPEG okunamadı: ") + tjGetErrorStr2(tj.H));
    Bitmap px(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    // TurboJPEG also returns nonzero for mere warnings, such as damaged data it could get past.
    // Only a fatal error is refused; otherwise the decoded pixels are kept.
    if (tjDecompress2(tj.H, bytes.data(), static_cast<unsigned long>(bytes.size()), px.Pixels.data(), w,
                      static_cast<int>(px.RowBytes), h, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.H) == TJERR_FATAL)
        throw InvalidDataError(std::string("JPEG okunamadı: ") + tjGetErrorStr2(tj.H));
    auto img = std::make_shared<SheetImage>();
    img->Pixels = std::move(px);
    // Moved only now, because both decoder calls above read from bytes.
    img->Jpeg = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return img;
}

SheetImagePtr SheetImage::FromBitmap(Bitmap pixels) {
    auto img = std::make_shared<SheetImage>();
    img->Pixels = std::move(pixels);
    return img;
}

std::vector<std::uint8_t> SheetImage::EncodeJpeg(const Bitmap& pixels, int quality) {
    TjHandle tj(tjInitCompress());
    if (!tj.H) throw InvalidOperationError("JPEG yazılamadı: TurboJPEG açılamadı");
    // Starting from null lets TurboJPEG allocate the buffer, which has to go back through tjFree
    // on success and failure alike.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int format = pixels.Color == ColorType::Bgra8888 ? TJPF_BGRA : TJPF_RGBA;
    if (tjCompress2(tj.H, pixels.Pixels.data(), pixels.Width, static_cast<int>(pixels.RowBytes), pixels.Height,
                    format, &out, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
        const std::string why = tjGetErrorStr2(tj.H);
        tjFree(out);
        throw InvalidOperationError("JPEG yazılamadı: " + why);
    }
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

}  // namespace selvano
