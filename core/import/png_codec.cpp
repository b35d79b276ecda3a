/*
 * Decodes a PNG held in memory into a tightly packed 8-bit RGBA bitmap through libpng. The library
 * pulls its input through a callback that moves a cursor over the caller's bytes. Errors raised by
 * libpng and by the size checks here alike jump back to one setjmp, which frees the reader and
 * throws InvalidDataError. The frame size is checked before the pixel buffer is allocated, and the
 * orientation is recorded without turning the rows.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/import/bitmap_codec.h"
#include "core/import/orientation.h"

namespace selvano::BitmapCodec {
namespace {

struct Reader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // pos never passes the size, so the subtraction cannot wrap: with 10 bytes and pos 8, a
    // request for 4 fails as only 2 remain.
    if (n > r->data.size() - r->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, r->data.data() + r->pos, n);
    r->pos += n;
}

void ErrorFn(png_structp png, png_const_charp msg) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    *why = msg;
    // libpng does not allow an error handler to return.
    png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) {}

}  // namespace

DecodedBitmap DecodePng(std::span<const std::uint8_t> bytes) {
    std::string why;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, ErrorFn, WarningFn);
    if (!png) throw InvalidDataError("png: cannot create a reader");
    png_infop info = png_create_info_struct(png);
    Reader reader{bytes};
    // Kept outside the setjmp scope so a longjmp leaves nothing to destroy
    // but the reader itself; the vector is freed by its own destructor.
    DecodedBitmap out;
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw InvalidDataError("png: " + (why.empty() ? std::string("cannot read") : why));
    }
    png_set_read_fn(png, &reader, ReadFn);
    png_set_user_limits(png, 1u << 16, 1u << 16);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    if (w == 0 || h == 0 || static_cast<std::int64_t>(w) * h > kMaxPixels) png_error(png, "image size out of range");
    if (Sparse(bytes.size(), w, h)) png_error(png, "too few bytes for the frame size");
    if (depth == 16) png_set_scale_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Fills in opaque alpha only where the file and its tRNS chunk gave none.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Row pointers are spaced w * 4 bytes apart, so longer rows would overrun their slots.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) png_error(png, "unexpected row layout");

    png_uint_32 exifLen = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifLen, &exif) && exif)
        out.Orientation = Orientation::FromTiff({exif, exifLen});

    out.Width = static_cast<int>(w);
    out.Height = static_cast<int>(h);
    out.Rgba = PixelVector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4);
    // Interlaced images revisit rows over several passes, so libpng gets pointers to the whole
    // frame.
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.Rgba.data() + static_cast<std::size_t>(y) * w * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

}  // namespace selvano::BitmapCodec
