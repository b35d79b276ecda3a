#pragma once

#include <cairo.h>

#include <functional>
#include <string>

#include "core/imaging/bitmap.h"
#include "core/print/paper.h"
#include "core/print/photo_size.h"
#include "core/print/render_options.h"
#include "core/print/sheet_image.h"
#include "core/print/sheet_layout.h"

namespace selvano {

// Draws one sheet on a cairo context whose unit is the millimetre.
using SheetDrawing = std::function<void(cairo_t* canvas)>;
// The image drawn in a cell.
using CellImageFn = std::function<SheetImagePtr(const Cell& cell)>;

// Sheets as bitmaps and one-page PDFs. Stateless: every call makes its own
// surfaces, so any thread may call. A cell-image function and its cache belong
// to one caller and one thread at a time.
struct SheetRenderer {
    // The photo at exactly its pixel size at dpi: the largest centred part of
    // the source with the photo's proportions, drawn over white and
    // Mitchell-resampled. A source that already has that size and shape comes
    // back as it is, JPEG bytes and all.
    static SheetImagePtr PrepareCellImage(const SheetImagePtr& source, int dpi, double widthMm, double heightMm);

    // Prepares each size id once (from the upright photo size) and caches it.
    static CellImageFn CellImageCacheMulti(std::function<SheetImagePtr(const std::string&)> images,
                                           std::function<PhotoSize(const std::string&)> sizes, int dpi);

    // White page, photos (rotated cells turned a quarter counter-clockwise,
    // transparent parts showing the page), cut lines outside the photos and
    // the caption, in that order.
    static void Draw(cairo_t* canvas, const SheetLayout& layout, const CellImageFn& images,
                     const RenderOptions& options);

    // An opaque RGBA bitmap of the paper at dpi.
    static Bitmap RenderBitmap(const Paper& paper, const SheetDrawing& drawing, int dpi);

    // One page of exactly the paper's size. Photos go in as JPEG: a photo that
    // came from a JPEG file at its print size keeps its bytes, other images are
    // encoded at quality 92. dpi is unused (the drawing brings its own images).
    // IoError "PDF yazılamadı: ..." when the file cannot be written.
    static void WritePdf(const std::string& path, const Paper& paper, const SheetDrawing& drawing, int dpi,
                         const std::string& title);

    // round(mm / 25.4 * dpi), halves away from zero, capped at 2^31 - 1.
    static int Pixels(double mm, int dpi);
};

}  // namespace selvano
