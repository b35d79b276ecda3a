/*
 * Draws a word along the diagonal of a rectangle with cairo, on a caller's context or on a copy of
 * a bitmap. Draw holds the geometry and restores the context's state; Apply copies the photo into
 * a cairo surface, calls Draw over its full area and copies the result back in the photo's own
 * channel order.
 */
#include "core/print/preview_mark.h"

#include <cmath>
#include <memory>

#include "core/base/errors.h"

namespace selvano {

void PreviewMark::Draw(cairo_t* cr, double x, double y, double w, double h) {
    static const char* const mark = "ÖNİZLEME";
    cairo_save(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    // Size 10 is only a measuring size. The final size makes the text 0.8 of the diagonal: in a 30
    // by 40 rectangle (diagonal 50), text 50 wide at size 10 gets size 8.
    cairo_set_font_size(cr, 10);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, mark, &ext);
    // Text without an advance would mean a division by zero, so nothing is drawn.
    if (ext.x_advance > 0) {
        const double size = 10 * 0.8 * std::hypot(w, h) / ext.x_advance;
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, mark, &ext);
        cairo_translate(cr, x + w / 2, y + h / 2);
        // Cairo's y axis points down, so the negative angle makes the text rise from left to
        // right.
        cairo_rotate(cr, -std::atan2(h, w));
        // Centres the inked height, not the baseline, on the middle of the rectangle.
        cairo_move_to(cr, -ext.x_advance / 2, -(ext.y_bearing + ext.height / 2));
        cairo_text_path(cr, mark);
        cairo_set_source_rgba(cr, 0.85, 0.05, 0.05, 0.45);
        // Keeps the path for the white outline stroked below.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
        cairo_set_line_width(cr, size * 0.03);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

Bitmap PreviewMark::Apply(const Bitmap& photo) {
    if (photo.Width <= 0 || photo.Height <= 0) throw ArgumentError("empty bitmap");
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, photo.Width, photo.Height),
                    &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw InvalidOperationError("önizleme işareti çizilemedi");
    // Cairo's RGB24 is one native-endian 32-bit word per pixel: 0x00RRGGBB.
    const bool bgra = photo.Color == ColorType::Bgra8888;
    const int stride = cairo_image_surface_get_stride(surface.get());
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < photo.Height; ++y) {
        const std::uint8_t* in = photo.Row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < photo.Width; ++x, in += 4) {
            const std::uint32_t r = bgra ? in[2] : in[0], g = in[1], b = bgra ? in[0] : in[2];
            out[x] = (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that its pixels were changed directly, before it draws on them.
    cairo_surface_mark_dirty(surface.get());
    cairo_t* cr = cairo_create(surface.get());
    Draw(cr, 0, 0, photo.Width, photo.Height);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());

    Bitmap marked(photo.Width, photo.Height, photo.Color, AlphaType::Opaque);
    for (int y = 0; y < photo.Height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* out = marked.Row(y);
        for (int x = 0; x < photo.Width; ++x, out += 4) {
            const std::uint32_t p = in[x];
            const auto r = static_cast<std::uint8_t>(p >> 16), g = static_cast<std::uint8_t>(p >> 8),
                       b = static_cast<std::uint8_t>(p);
            out[0] = bgra ? b : r;
            out[1] = g;
            out[2] = bgra ? r : b;
            out[3] = 255;
        }
    }
    return marked;
}

}  // namespace selvano
