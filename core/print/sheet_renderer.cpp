/*
 * Draws sheet layouts with cairo and delivers them as a bitmap or a PDF. RenderBitmap and WritePdf
 * prepare a target where one unit is a millimetre and run the caller's drawing on it, which may
 * call Draw. Draw asks an image function for the picture of each cell, keeps one surface per
 * distinct picture, and paints the photos, then the cut lines, then the caption.
 * CellImageCacheMulti builds such a function, cropping and resampling through PrepareCellImage
 * once per size. Transparent photos are blended over white along the way.
 */
#include "core/print/sheet_renderer.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

#include "core/base/errors.h"
#include "core/print/cubic_resampler.h"

namespace selvano {
namespace {

using JpegBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Called by cairo when it lets go of the mime data. It deletes the heap-held shared pointer, so
// the JPEG bytes themselves live on while a SheetImage still shares them.
void ReleaseJpeg(void* p) { delete static_cast<JpegBytes*>(p); }

// An opaque RGB24 cairo image as an RGBA bitmap.
Bitmap FlatCopy(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    Bitmap out(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* dst = out.Row(y);
        for (int x = 0; x < w; ++x, dst += 4) {
            dst[0] = static_cast<std::uint8_t>(src[x] >> 16);
            dst[1] = static_cast<std::uint8_t>(src[x] >> 8);
            dst[2] = static_cast<std::uint8_t>(src[x]);
            dst[3] = 255;
        }
    }
    return out;
}

// The bitmap's colour as 0..255 over a white page.
void OverWhite(const std::uint8_t* p, bool bgra, AlphaType alpha, std::uint32_t rgb[3]) {
    // Opaque bitmaps ignore the stored alpha byte.
    const std::uint32_t a = alpha == AlphaType::Opaque ? 255 : p[3];
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = p[bgra ? 2 - c : c];
        // Premultiplied colour only needs the white share added: 100 at alpha 128 gives 100 + 127
        // = 227, with the cap guarding against colour above alpha. Straight colour is mixed, and
        // the 127 rounds to nearest: 200 at alpha 128 gives (25600 + 32385 + 127) / 255 = 227.
        rgb[c] = alpha == AlphaType::Opaque ? v
                 : alpha == AlphaType::Premul ? std::min<std::uint32_t>(255, v + 255 - a)
                                              : (v * a + 255 * (255 - a) + 127) / 255;
    }
}

// A cairo image of the photo. Transparent parts show the page (cells sit on
// white), so the image can stay opaque. For a PDF target the JPEG bytes ride
// along as mime data, so cairo embeds them instead of the raw pixels.
cairo_surface_t* MakeSurface(const SheetImage& img, bool pdf) {
    // The caller owns the returned surface and must destroy it.
    const Bitmap& px = img.Pixels;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px.Width, px.Height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw InvalidOperationError("görüntü yüzeyi oluşturulamadı");
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const bool bgra = px.Color == ColorType::Bgra8888;
    for (int y = 0; y < px.Height; ++y) {
        const std::uint8_t* src = px.Row(y);
        auto* dst = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < px.Width; ++x, src += 4) {
            std::uint32_t c[3];
            OverWhite(src, bgra, px.Alpha, c);
            dst[x] = 0xFF000000u | (c[0] << 16) | (c[1] << 8) | c[2];
        }
    }
    cairo_surface_mark_dirty(s);
    if (pdf) {
        // The original bytes may stand in for the pixels only if no blending over white took
        // place. Otherwise the flattened surface is encoded anew.
        const bool keepJpeg = img.Jpeg && px.Alpha == AlphaType::Opaque;
        // Holding a shared pointer on the heap keeps the bytes alive for as long as cairo refers
        // to them, whatever happens to img.
        auto* bytes = new JpegBytes(keepJpeg ? img.Jpeg
                                             : std::make_shared<const std::vector<std::uint8_t>>(
                                                   SheetImage::EncodeJpeg(FlatCopy(s), 92)));
        cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, (*bytes)->data(), (*bytes)->size(), ReleaseJpeg,
                                    bytes);
    }
    return s;
}

// Paints the surface stretched over (0, 0, w, h) of the current user space.
void PaintInto(cairo_t* cr, cairo_surface_t* s, double w, double h, bool pdf) {
    const int iw = cairo_image_surface_get_width(s), ih = cairo_image_surface_get_height(s);
    cairo_save(cr);
    // Without this clip, the repeated edge pixels of a raster target would spill over the rest of
    // the sheet.
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    // Maps image pixels to user units: 600 pixels across 50 mm scale by 1/12.
    cairo_scale(cr, w / iw, h / ih);
    cairo_set_source_surface(cr, s, 0, 0);
    // Filter and extend mode belong to the source pattern, so they can be set only after the
    // surface has become the source.
    cairo_pattern_t* p = cairo_get_source(cr);
    cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
    // Raster targets repeat the edge pixels so the border does not fade.
    cairo_pattern_set_extend(p, pdf ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

double RoundHalfEven(double v, double scale) {
    // Doubles this large have no fractional part left to round.
    if (std::abs(v) >= 1e16) return v;
    return std::nearbyint(v * scale) / scale;
}

// Owns the surfaces of one Draw call and frees them even when it throws. Keep holds on to the
// images because their addresses are the map keys: a freed image's address could be reused by
// another one, which would then get the wrong surface.
struct SurfaceSet {
    std::map<const SheetImage*, cairo_surface_t*> Surfaces;
    std::vector<SheetImagePtr> Keep;
    ~SurfaceSet() {
        for (auto& [_, s] : Surfaces) cairo_surface_destroy(s);
    }
};

}  // namespace

// Rounds to the nearest pixel: 100 mm at 300 dpi is 1181.1, so 1181. The upper limit is applied
// before the cast, since converting a double too large for int is undefined.
int SheetRenderer::Pixels(double mm, int dpi) {
    const double px = std::round(mm / 25.4 * dpi);
    return px >= 2147483647.0 ? 2147483647 : static_cast<int>(px);
}

// Cuts the largest centred area with the print's proportions out of the photo and resamples it to
// the print's pixels. If the photo already fits, source itself comes back with its JPEG bytes, so
// a PDF can still embed them; a resampled result has pixels only.
SheetImagePtr SheetRenderer::PrepareCellImage(const SheetImagePtr& source, int dpi, double widthMm,
                                              double heightMm) {
    const int tw = Pixels(widthMm, dpi), th = Pixels(heightMm, dpi);
    // Also catches sizes that round to no pixels, such as 0.01 mm at 300 dpi, and comes before the
    // division by heightMm.
    if (tw <= 0 || th <= 0) throw ArgumentError("fotoğraf boyutu geçersiz");
    const Bitmap& src = source->Pixels;
    const float sw = static_cast<float>(src.Width), sh = static_cast<float>(src.Height);
    const float aspect = static_cast<float>(widthMm / heightMm);
    float cx = 0, cy = 0, cw = sw, ch = sh;
    // A wider photo loses its sides, others lose top and bottom. A 3000 by 4000 photo for 50 by 60
    // mm keeps the full width and a height of 3600, starting at 200.
    if (sw / sh > aspect) {
        cw = sh * aspect;
        cx = (sw - cw) / 2;
    } else {
        ch = sw / aspect;
        cy = (sh - ch) / 2;
    }
    // Already the print size: resampling would only soften it.
    if (src.Width == tw && src.Height == th && sw - cw < 1 && sh - ch < 1) return source;
    if (src.Alpha == AlphaType::Opaque)
        return SheetImage::FromBitmap(CubicResampler::Mitchell(src, cx, cy, cw, ch, tw, th));
    // The photo is drawn over white before it is resampled.
    Bitmap flat(src.Width, src.Height, ColorType::Rgba8888, AlphaType::Opaque);
    const bool bgra = src.Color == ColorType::Bgra8888;
    for (int y = 0; y < src.Height; ++y) {
        const std::uint8_t* p = src.Row(y);
        std::uint8_t* d = flat.Row(y);
        for (int x = 0; x < src.Width; ++x, p += 4, d += 4) {
            std::uint32_t c[3];
            OverWhite(p, bgra, src.Alpha, c);
            d[0] = static_cast<std::uint8_t>(c[0]), d[1] = static_cast<std::uint8_t>(c[1]);
            d[2] = static_cast<std::uint8_t>(c[2]), d[3] = 255;
        }
    }
    return SheetImage::FromBitmap(CubicResampler::Mitchell(flat, cx, cy, cw, ch, tw, th));
}

CellImageFn SheetRenderer::CellImageCacheMulti(std::function<SheetImagePtr(const std::string&)> images,
                                               std::function<PhotoSize(const std::string&)> sizes, int dpi) {
    // Shared, so copies of the returned function use the same cache. Nothing locks it, so calls
    // must not overlap.
    auto cache = std::make_shared<std::map<std::string, SheetImagePtr>>();
    return [images = std::move(images), sizes = std::move(sizes), dpi, cache](const Cell& cell) {
        // The id is the only key, so different sizes need different ids.
        if (auto it = cache->find(cell.SizeId); it != cache->end()) return it->second;
        const PhotoSize size = sizes(cell.SizeId);
        SheetImagePtr img = PrepareCellImage(images(cell.SizeId), dpi, size.WidthMm, size.HeightMm);
        // Stored only after preparation succeeded; a failure is not remembered and the next call
        // tries again.
        cache->emplace(cell.SizeId, img);
        return img;
    };
}

// Expects a context whose unit is one millimetre with the origin at the paper's top left corner.
void SheetRenderer::Draw(cairo_t* cr, const SheetLayout& layout, const CellImageFn& images,
                         const RenderOptions& options) {
    const bool pdf = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_PDF;
    const double pw = layout.Paper.WidthMm, ph = layout.Paper.HeightMm;
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);

    SurfaceSet set;
    for (const Cell& cell : layout.Cells) {
        SheetImagePtr img = images(cell);
        // A reference into the map, so the assignment below fills the entry. If MakeSurface
        // throws, the entry stays null, which cairo_surface_destroy accepts.
        cairo_surface_t*& s = set.Surfaces[img.get()];
        if (!s) {
            s = MakeSurface(*img, pdf);
            set.Keep.push_back(img);
        }
        const float left = static_cast<float>(cell.X), top = static_cast<float>(cell.Y);
        const float right = left + static_cast<float>(cell.W), bottom = top + static_cast<float>(cell.H);
        cairo_save(cr);
        if (cell.Rotated) {
            // From the bottom left corner, a quarter turn back makes the photo's x axis run up the
            // page and its y axis run right. Width and height are therefore swapped: a 50 by 60
            // photo in a cell 60 wide and 50 high is painted as 50 by 60.
            cairo_translate(cr, left, bottom);
            cairo_rotate(cr, -std::numbers::pi / 2);
            PaintInto(cr, s, bottom - top, right - left, pdf);
        } else {
            cairo_translate(cr, left, top);
            PaintInto(cr, s, right - left, bottom - top, pdf);
        }
        cairo_restore(cr);
    }

    if (options.CutLines) {
        cairo_save(cr);
        // Clip to everything but the photos, so no line crosses one.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // With the even-odd rule a point inside the page rectangle counts once and one inside a
        // photo twice, which leaves the photos out. This relies on cells not overlapping.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr, 0, 0, pw, ph);
        for (const Cell& c : layout.Cells) cairo_rectangle(cr, c.X, c.Y, c.W, c.H);
        cairo_clip(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        cairo_set_source_rgb(cr, 128 / 255.0, 128 / 255.0, 128 / 255.0);
        // Lines are centred on the cell edges and the clip hides the half over a photo, so 0.2 mm
        // shows as 0.1 mm beside it.
        cairo_set_line_width(cr, options.CutLineMm);
        // Sets merge the edges shared by cells in a row or column, so each line is added once.
        // Rounding to 0.0001 mm lets edges that differ only by floating-point error, such as 50
        // and 50.00000001, count as equal.
        std::set<double> xs, ys;
        for (const Cell& c : layout.Cells) {
            xs.insert(RoundHalfEven(c.X, 1e4));
            xs.insert(RoundHalfEven(c.X + c.W, 1e4));
            ys.insert(RoundHalfEven(c.Y, 1e4));
            ys.insert(RoundHalfEven(c.Y + c.H, 1e4));
        }
        for (double x : xs) {
            cairo_move_to(cr, x, 0);
            cairo_line_to(cr, x, ph);
        }
        for (double y : ys) {
            cairo_move_to(cr, 0, y);
            cairo_line_to(cr, pw, y);
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    if (options.Caption) {
        double lowest = 0;
        for (const Cell& c : layout.Cells) lowest = std::max(lowest, c.Y + c.H);
        // The caption is left out unless 4 mm are free below the lowest photo. Its box starts 3.6
        // mm above the paper's bottom edge, so at least 0.4 mm stays between them.
        if (ph - lowest >= 4) {
            cairo_save(cr);
            cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 2.2);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, options.Caption->c_str(), &ext);
            cairo_set_source_rgb(cr, 1, 1, 1);
            // The white box covers any cut lines that would run through the text.
            cairo_rectangle(cr, 2.5, ph - 3.6, ext.x_advance + 1, 2.8);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 96 / 255.0, 96 / 255.0, 96 / 255.0);
            cairo_move_to(cr, 3.0, ph - 1.5);
            cairo_show_text(cr, options.Caption->c_str());
            cairo_restore(cr);
        }
    }
}

// A 100 by 150 mm paper at 300 dpi gives 1181 by 1772 pixels. The context and surface are plain
// cairo handles, so they are released by hand on each way out, including when drawing throws.
Bitmap SheetRenderer::RenderBitmap(const Paper& paper, const SheetDrawing& drawing, int dpi) {
    const int w = Pixels(paper.WidthMm, dpi), h = Pixels(paper.HeightMm, dpi);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw ArgumentError("sayfa boyutu geçersiz: " + std::to_string(w) + "×" + std::to_string(h));
    }
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const float scale = static_cast<float>(dpi / 25.4);
    if (scale != 1.0f) cairo_scale(cr, scale, scale);
    try {
        drawing(cr);
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        throw;
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);

    Bitmap out = FlatCopy(s);
    cairo_surface_destroy(s);
    return out;
}

void SheetRenderer::WritePdf(const std::string& path, const Paper& paper, const SheetDrawing& drawing, int,
                             const std::string& title) {
    // PDF sizes are in points, 72 to the inch: 101.6 mm becomes 288. The unnamed int parameter has
    // no influence on the result.
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), paper.WidthMm * 72 / 25.4, paper.HeightMm * 72 / 25.4);
    // Destroys the surface and always throws, so control never continues after a call. Once a
    // context exists, it has to be destroyed before this is called.
    const auto fail = [&](cairo_status_t st) {
        cairo_surface_destroy(s);
        throw IoError("PDF yazılamadı: " + path + ": " + cairo_status_to_string(st));
    };
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) fail(cairo_surface_status(s));
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, "Selvano");
    // An empty date leaves the entry out: the same sheet gives the same file.
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATE_DATE, "");
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, 72 / 25.4, 72 / 25.4);
    try {
        drawing(cr);
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        throw;
    }
    cairo_show_page(cr);
    // Read before the context is destroyed, because its error state goes with it.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes out what is left of the document, so some write errors show up only in the
    // surface status checked afterwards.
    cairo_surface_finish(s);
    if (drawn != CAIRO_STATUS_SUCCESS) fail(drawn);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) fail(cairo_surface_status(s));
    cairo_surface_destroy(s);
}

}  // namespace selvano
