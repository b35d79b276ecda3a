/*
 * Follows a photo from its pixels to the printed sheet: CubicResampler scales it, PrepareCellImage
 * crops it to the print size, the cell cache hands it out, Draw places it with cairo, and
 * RenderBitmap or WritePdf produces the output. The drawing tests render at 254 dpi, so
 * millimetres turn into pixels by a factor of 10, and then sample single points. The PDF tests
 * write a file and inspect it with the poppler command line tools, skipping their checks where
 * pdfinfo is missing. JpegDpi adds the resolution in the last test.
 */
#include "core/print/sheet_renderer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/print/cubic_resampler.h"
#include "core/print/cups_backend.h"
#include "core/print/jpeg_dpi.h"
#include "core/print/layout_engine.h"
#include "print_test_support.h"

namespace selvano {
namespace {

using Rgb3 = std::array<int, 3>;

Rgb3 At(const Bitmap& b, int x, int y) {
    // Takes the first three bytes as red, green and blue, so it suits Rgba8888 bitmaps; alpha is
    // ignored.
    const std::uint8_t* p = b.Row(y) + 4 * x;
    return {p[0], p[1], p[2]};
}

// The pixel that covers the point (x, y) mm at pxPerMm pixels per millimetre.
Rgb3 AtMm(const Bitmap& b, double pxPerMm, double x, double y) {
    // The cast cuts off the fraction: at 10 pixels per mm, x 50.05 gives 500.5 and so pixel 500,
    // the first one right of the 50 mm edge.
    return At(b, static_cast<int>(x * pxPerMm), static_cast<int>(y * pxPerMm));
}

Bitmap Solid(int w, int h, Rgb3 c) {
    Bitmap b(w, h, ColorType::Rgba8888, AlphaType::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.Row(y) + 4 * x;
            p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]), p[3] = 255;
        }
    return b;
}

const PhotoSize Bio{"tr-biometric", "Biyometrik", 50, 60};
const PhotoSize Ves{"tr-vesikalik", "Vesikalık", 45, 60};
const PhotoSize Usa{"us-passport-visa", "ABD", 50.8, 50.8};

// Shows the same image in whatever cell is asked for.
SheetDrawing DrawingOf(const SheetLayout& layout, SheetImagePtr image, RenderOptions options = {}) {
    // Captures by value, because the drawing runs after this function has returned. The inner
    // lambda may use references, as it is passed straight to Draw.
    return [=](cairo_t* cr) {
        SheetRenderer::Draw(cr, layout, [&](const Cell&) { return image; }, options);
    };
}

// ------------------------------------------------------------------- sizes

struct BitmapSizeCase {
    // W and H are the paper size in pixels, rounded to nearest: 150 mm at 300 dpi is 1771.65, so
    // 1772, and 100 mm is 1181.1, so 1181.
    std::string Paper;
    int Dpi, W, H;
};

class RenderBitmapSize : public testing::TestWithParam<BitmapSizeCase> {};

TEST_P(RenderBitmapSize, IsThePaperAtTheResolution) {
    const BitmapSizeCase& c = GetParam();
    // Draws nothing, so whatever is found in the bitmap is the page background.
    const Bitmap b = SheetRenderer::RenderBitmap(Presets::PaperById(c.Paper), [](cairo_t*) {}, c.Dpi);
    EXPECT_EQ(b.Width, c.W);
    EXPECT_EQ(b.Height, c.H);
    EXPECT_EQ(b.Color, ColorType::Rgba8888);
    EXPECT_EQ(b.Alpha, AlphaType::Opaque);
    // The last pixel matters because rounding up can push it partly past the paper: 150 mm at 25
    // dpi is 147.6 pixels in a 148 pixel bitmap. It must still be plain white.
    EXPECT_EQ(At(b, c.W - 1, c.H - 1), (Rgb3{255, 255, 255}));
    EXPECT_EQ(b.Row(0)[3], 255);
}

INSTANTIATE_TEST_SUITE_P(Papers, RenderBitmapSize,
                         testing::Values(BitmapSizeCase{"10x15", 300, 1181, 1772},
                                         BitmapSizeCase{"10x15", 60, 236, 354},
                                         BitmapSizeCase{"10x15", 25, 98, 148},
                                         BitmapSizeCase{"4x6in", 300, 1200, 1800},
                                         BitmapSizeCase{"a4", 300, 2480, 3508}),
                         [](const testing::TestParamInfo<BitmapSizeCase>& i) {
                             // The index keeps the names unique, since several papers share 300
                             // dpi.
                             return "p" + std::to_string(i.index) + "_" + std::to_string(i.param.Dpi) + "dpi";
                         });

// -------------------------------------------------------------- resampling

TEST(CubicResamplerTest, IdentityScaleSpreadsAnImpulseByTheKernel) {
    // At scale 1 the taps sit at 0 and +-1: weights 16/18 and 1/18.
    Bitmap b = Solid(5, 5, {0, 0, 0});
    // A single bright pixel in the red channel, in the middle of the image.
    b.Row(2)[4 * 2] = 255;
    const Bitmap out = CubicResampler::Mitchell(b, 0, 0, 5, 5, 5, 5);
    // 201.48, 12.59 and 0.79 before rounding.
    const int centre = 201, side = 13, corner = 1;  // 255*(16/18)^2, 255*16/18/18, 255/18/18
    EXPECT_EQ(At(out, 2, 2)[0], centre);
    EXPECT_EQ(At(out, 1, 2)[0], side);
    EXPECT_EQ(At(out, 2, 3)[0], side);
    EXPECT_EQ(At(out, 1, 1)[0], corner);
    // Two pixels from the impulse the kernel has come down to 0.
    EXPECT_EQ(At(out, 0, 2)[0], 0);
    // Green was black from the start, so a value here would mean that channels had been mixed.
    EXPECT_EQ(At(out, 2, 2)[1], 0);
}

TEST(CubicResamplerTest, KeepsFlatAreasAndWidensWhenShrinking) {
    // Single-pixel stripes shrunk by 4: a kernel that did not widen would alias
    // them into bands; a widened one gives the mean grey everywhere.
    Bitmap stripes = Solid(400, 8, {0, 0, 0});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 400; x += 2) stripes.Row(y)[4 * x] = 255;
    const Bitmap out = CubicResampler::Mitchell(stripes, 0, 0, 400, 8, 100, 2);
    // Shrunk by 4, the kernel reaches 8 source pixels to each side. Column 1 is centred on source
    // pixel 6 and would cross the edge, column 2 is centred on 10 and does not; the same holds at
    // the right end, hence 2 to 97.
    for (int x = 2; x < 98; ++x) EXPECT_NEAR(At(out, x, 1)[0], 128, 3) << x;

    // A fractional source rectangle, enlarged about three times across and shrunk about twice
    // down. An exactly unchanged colour requires weights that add up to one at each position,
    // borders included.
    const Bitmap flat = CubicResampler::Mitchell(Solid(37, 23, {10, 200, 90}), 3.3f, 1.7f, 20.1f, 15.9f, 61, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 61; ++x) ASSERT_EQ(At(flat, x, y), (Rgb3{10, 200, 90}));
}

// The kept part has the 50:60 shape of the print. For wide, 3000 high allows 3000 * 50 / 60 = 2500
// across, starting at (4000 - 2500) / 2 = 750. For small, the exact cut runs from 18.33 to 101.67,
// so the green part is widened to whole pixels, 18 to 102.
struct CropCase {
    std::string Name;
    int SrcW, SrcH;
    int KeepX, KeepY, KeepW, KeepH;  // the centred part that must survive
};

class PrepareCellImageCrop : public testing::TestWithParam<CropCase> {};

TEST_P(PrepareCellImageCrop, CutsTheCentredPartToThePrintSize) {
    const CropCase& c = GetParam();
    // Green where the photo must come from, red where it must be cut away.
    Bitmap src = Solid(c.SrcW, c.SrcH, {255, 0, 0});
    for (int y = c.KeepY; y < c.KeepY + c.KeepH; ++y)
        for (int x = c.KeepX; x < c.KeepX + c.KeepW; ++x) {
            std::uint8_t* p = src.Row(y) + 4 * x;
            p[0] = 0, p[1] = 255;
        }
    // 50 x 60 mm at 300 dpi is 590.55 x 708.66, rounded to 591 x 709.
    const SheetImagePtr out = SheetRenderer::PrepareCellImage(SheetImage::FromBitmap(std::move(src)), 300, 50, 60);
    ASSERT_EQ(out->Pixels.Width, 591);
    ASSERT_EQ(out->Pixels.Height, 709);
    // The pixels are new, so there are no JPEG bytes that match them.
    EXPECT_EQ(out->Jpeg, nullptr);
    // The kernel may reach a pixel beyond the cut at the very border only.
    for (int y = 2; y < 707; y += 7)
        for (int x = 2; x < 589; x += 7) ASSERT_EQ(At(out->Pixels, x, y), (Rgb3{0, 255, 0})) << x << "," << y;
    // The border columns may mix in a little red from beyond the cut, so they need only be mostly
    // green.
    for (int y = 0; y < 709; y += 11) {
        EXPECT_GT(At(out->Pixels, 0, y)[1], 200);
        EXPECT_GT(At(out->Pixels, 590, y)[1], 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PrepareCellImageCrop,
                         testing::Values(CropCase{"wide", 4000, 3000, 750, 0, 2500, 3000},
                                         CropCase{"tall", 3000, 4000, 0, 200, 3000, 3600},
                                         CropCase{"small", 120, 100, 18, 0, 84, 100}),
                         [](const testing::TestParamInfo<CropCase>& i) { return i.param.Name; });

TEST(PrepareCellImageTest, APhotoAtItsPrintSizeKeepsItsJpeg) {
    const SheetImagePtr jpeg =
        SheetImage::FromJpeg(SheetImage::EncodeJpeg(Solid(591, 709, {200, 100, 50}), 90));
    // Compares pointers: the very same object comes back, not an equal copy, so the JPEG bytes are
    // not encoded a second time.
    EXPECT_EQ(SheetRenderer::PrepareCellImage(jpeg, 300, 50, 60), jpeg);
    // Another resolution resamples and drops the bytes.
    const SheetImagePtr half = SheetRenderer::PrepareCellImage(jpeg, 150, 50, 60);
    EXPECT_EQ(half->Pixels.Width, 295);
    EXPECT_EQ(half->Jpeg, nullptr);
}

// The first callback supplies the photo for a size id and the second its dimensions; asked counts
// how often the photo is fetched.
TEST(PrepareCellImageTest, CacheResamplesEachSizeOnce) {
    int asked = 0;
    const SheetImagePtr src = SheetImage::FromBitmap(Solid(40, 40, {1, 2, 3}));
    const CellImageFn fn = SheetRenderer::CellImageCacheMulti(
        [&](const std::string&) {
            ++asked;
            return src;
        },
        [](const std::string& id) { return id == Bio.Id ? Bio : Ves; }, 100);
    const SheetImagePtr a = fn({Bio.Id, 0, 0, 50, 60, false});
    // Another position but the same size id, so the pointer from the first call is returned.
    EXPECT_EQ(fn({Bio.Id, 50, 0, 50, 60, false}), a);
    // A rotated cell still takes the upright size.
    const SheetImagePtr v = fn({Ves.Id, 0, 0, 60, 45, true});
    EXPECT_EQ(v->Pixels.Width, SheetRenderer::Pixels(45, 100));
    EXPECT_EQ(v->Pixels.Height, SheetRenderer::Pixels(60, 100));
    // One fetch for each of the two size ids, although three cells were asked for.
    EXPECT_EQ(asked, 2);
}

// ------------------------------------------------------------------ drawing

// 254 dpi is exactly 10 pixels per millimetre.
constexpr int Dpi10 = 254;
// Has to match Dpi10, because the sample points in the drawing tests are converted with it.
constexpr double K = 10;

// The page comes from the layout itself, so paper and cells cannot disagree.
Bitmap Render(const SheetLayout& layout, SheetImagePtr img, RenderOptions o = {}) {
    return SheetRenderer::RenderBitmap(layout.Paper, DrawingOf(layout, std::move(img), std::move(o)), Dpi10);
}

// A photo in four quadrants: red, green on top; blue, yellow below.
SheetImagePtr Quadrants(int w, int h) {
    Bitmap b = Solid(w, h, {0, 0, 0});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // An odd size puts the extra column or row in the right or bottom half: 591 splits at
            // 295.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const Rgb3 c = !bottom ? (right ? Rgb3{0, 255, 0} : Rgb3{255, 0, 0})
                                   : (right ? Rgb3{255, 255, 0} : Rgb3{0, 0, 255});
            std::uint8_t* p = b.Row(y) + 4 * x;
            // Alpha keeps the 255 set by Solid.
            p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]);
        }
    return SheetImage::FromBitmap(std::move(b));
}

const Rgb3 White{255, 255, 255}, Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255}, Yellow{255, 255, 0};

// The four cells start at x 0 and 50 and at y 14 and 76. The point (5, 70) lies 56 mm down a 60 mm
// photo and so in its lower half.
TEST(SheetDrawTest, UprightCellsShowThePhotoAndLeaveGapsWhite) {
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    const Bitmap b = Render(l, Quadrants(50, 60));
    // Cell (0, 14): top-left quadrant red, bottom-right yellow.
    EXPECT_EQ(AtMm(b, K, 5, 20), Red);
    EXPECT_EQ(AtMm(b, K, 45, 20), Green);
    EXPECT_EQ(AtMm(b, K, 5, 70), Blue);
    EXPECT_EQ(AtMm(b, K, 45, 70), Yellow);
    EXPECT_EQ(AtMm(b, K, 55, 20), Red);  // second column starts at 50 with no gap
    EXPECT_EQ(AtMm(b, K, 25, 75), White);  // 2 mm gap between rows
    EXPECT_EQ(AtMm(b, K, 25, 10), White);
    EXPECT_EQ(AtMm(b, K, 25, 140), White);
}

TEST(SheetDrawTest, RotatedCellTurnsThePhotoCounterClockwise) {
    // 6 x 45x60 on 13x18: the first cell is 60 x 45 at (4, 20.5). The photo's
    // top edge runs along the cell's left edge, its left edge along the bottom.
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("13x18"), {{Ves, 6}});
    // Without the turn the sample points below would not fall where they are meant to.
    ASSERT_TRUE(l.Cells[0].Rotated);
    const Bitmap b = Render(l, Quadrants(45, 60));
    EXPECT_EQ(AtMm(b, K, 10, 60), Red);     // left, bottom: the photo's top-left
    EXPECT_EQ(AtMm(b, K, 10, 25), Green);   // left, top: top-right
    EXPECT_EQ(AtMm(b, K, 58, 60), Blue);    // right, bottom: bottom-left
    EXPECT_EQ(AtMm(b, K, 58, 25), Yellow);  // right, top: bottom-right
    EXPECT_EQ(AtMm(b, K, 2, 40), White);
    EXPECT_EQ(AtMm(b, K, 65, 40), White);   // 2 mm between the columns
}

TEST(SheetDrawTest, TransparentPhotosShowThePage) {
    // A missing photo is an empty transparent placeholder: its cells stay white,
    // drawn directly or resampled to the print size first.
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    // A new bitmap is fully transparent, so blending it over the page must change nothing.
    const SheetImagePtr blank = SheetImage::FromBitmap(Bitmap(10, 12, ColorType::Rgba8888, AlphaType::Premul));
    EXPECT_EQ(AtMm(Render(l, blank), K, 25, 40), White);
    // Here the placeholder goes through the resampler at 100 dpi before it is drawn.
    const CellImageFn cells = SheetRenderer::CellImageCacheMulti([&](const std::string&) { return blank; },
                                                                 [](const std::string&) { return Bio; }, 100);
    const Bitmap b = SheetRenderer::RenderBitmap(
        l.Paper, [&](cairo_t* cr) { SheetRenderer::Draw(cr, l, cells, {}); }, Dpi10);
    EXPECT_EQ(AtMm(b, K, 25, 40), White);

    // Half-covered red, straight alpha: pink over the page.
    Bitmap half = Solid(4, 4, Red);
    // Straight alpha leaves red at 255 instead of scaling it by coverage. Over white, green and
    // blue become 255 * (1 - 128 / 255) = 127.
    half.Alpha = AlphaType::Unpremul;
    // Starts at byte 3 and steps by 4, so it touches the alpha bytes and nothing else.
    for (std::size_t i = 3; i < half.Pixels.size(); i += 4) half.Pixels[i] = 128;
    EXPECT_EQ(AtMm(Render(l, SheetImage::FromBitmap(half)), K, 25, 40), (Rgb3{255, 127, 127}));
}

TEST(SheetDrawTest, CutLinesStayOutsideThePhotos) {
    // 4 x 50x60 on 10x15: vertical lines at x 0, 50, 100; horizontal at y 14, 74, 76, 136.
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    RenderOptions o;
    o.CutLines = true;
    o.CutLineMm = 1;  // 10 px: full-coverage pixels on either side of the edge
    const Bitmap b = Render(l, SheetImage::FromBitmap(Solid(50, 60, {0, 0, 200})), o);
    const Rgb3 grey{128, 128, 128}, photo{0, 0, 200};
    EXPECT_EQ(AtMm(b, K, 50.05, 5), grey);   // x 50 above the photos
    EXPECT_EQ(AtMm(b, K, 50.05, 75), grey);  // and in the row gap
    EXPECT_EQ(AtMm(b, K, 50.05, 40), photo);  // but never across a photo
    // The line at x 0 is centred on the sheet's edge, so its inner half is what remains visible.
    EXPECT_EQ(AtMm(b, K, 0.2, 5), grey);
    EXPECT_EQ(AtMm(b, K, 99.8, 145), grey);
    // The line at y 14 covers 13.5 to 14.5. The point at 13.7 shows it, while 14.2 lies within the
    // line's width but also in the photo, and the photo wins.
    EXPECT_EQ(AtMm(b, K, 25, 13.7), grey);
    EXPECT_EQ(AtMm(b, K, 25, 14.2), photo);
    // Two separate lines in the 2 mm row gap: one on the lower edge of the first row at 74, one on
    // the upper edge of the second at 76.
    EXPECT_EQ(AtMm(b, K, 25, 74.3), grey);
    EXPECT_EQ(AtMm(b, K, 25, 75.7), grey);
    EXPECT_EQ(AtMm(b, K, 25, 136.3), grey);
    EXPECT_EQ(AtMm(b, K, 25, 5), White);  // no line at x 25
    EXPECT_EQ(AtMm(b, K, 25, 100), photo);
}

// True if a pixel in the rectangle is darker than 200 in red. The right and bottom ends are
// exclusive, so the full paper size can be passed without reading past the bitmap.
bool Inked(const Bitmap& b, double x0, double y0, double x1, double y1) {
    for (int y = static_cast<int>(y0 * K); y < static_cast<int>(y1 * K); ++y)
        for (int x = static_cast<int>(x0 * K); x < static_cast<int>(x1 * K); ++x)
            if (At(b, x, y)[0] < 200) return true;
    return false;
}

TEST(SheetDrawTest, CaptionOnlyWhereFourMillimetresAreFree) {
    RenderOptions o;
    o.Caption = "İş ABC-2501-01";
    // With white photos on a white page, ink can come from the caption alone.
    const SheetImagePtr white = SheetImage::FromBitmap(Solid(10, 10, White));
    // The lowest photos end at 136 mm, which leaves 14 mm free.
    const SheetLayout bio = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    const Bitmap with = Render(bio, white, o);
    EXPECT_TRUE(Inked(with, 3, 146.5, 30, 149.2));  // glyphs sit on the baseline at 148.5
    EXPECT_FALSE(Inked(with, 3, 149.3, 30, 150));   // nothing below the descenders
    EXPECT_FALSE(Inked(with, 40, 140, 100, 150));   // a short caption stays left

    // 6 x 50.8 fills "4x6in": no free height, no caption.
    const SheetLayout usa = LayoutEngine::Compute(Presets::PaperById("4x6in"), {{Usa, 6}});
    EXPECT_FALSE(Inked(Render(usa, white, o), 0, 0, 101.6, 152.4));

    // 3.9 mm free is not enough.
    SheetLayout tight = bio;
    // The cell ends at 86.1 + 60 = 146.1, so 150 - 146.1 = 3.9 mm remain. The other cells are
    // dropped so that this one decides.
    tight.Cells = {{Bio.Id, 0, 86.1, 50, 60, false}};
    EXPECT_FALSE(Inked(Render(tight, white, o), 0, 146.2, 100, 150));
}

// --------------------------------------------------------------------- PDF

std::string Tool(const std::string& program, const std::vector<std::string>& args) {
    const ProcessOutput r = CupsBackend::Run(program, args);
    // 127 is the usual exit code for a program that was not found. It gives an empty text, by
    // which callers can tell that the tool is missing.
    if (r.ExitCode == 127) return "";
    EXPECT_EQ(r.ExitCode, 0) << program << ": " << r.Err;
    return r.Out;
}

// pdfinfo's "Key:   value" lines.
std::map<std::string, std::string> PdfInfo(const std::string& pdf) {
    std::map<std::string, std::string> out;
    std::istringstream in(Tool("pdfinfo", {pdf}));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first colon, so a value may hold colons of its own. Lines without one are
        // skipped.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t v = line.find_first_not_of(' ', colon + 1);
        out[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
    }
    return out;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SheetPdfTest, OnePageOfThePaperWithThePhotosAsTheirOwnJpegs) {
    test::TempDir dir;
    // 591 x 709 is exactly 50 x 60 mm at 300 dpi, so the cache passes the photo on with its JPEG
    // bytes instead of resampling it.
    const std::vector<std::uint8_t> jpeg = SheetImage::EncodeJpeg(Quadrants(591, 709)->Pixels, 90);
    const SheetImagePtr photo = SheetImage::FromJpeg(jpeg);
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    const CellImageFn cells = SheetRenderer::CellImageCacheMulti([&](const std::string&) { return photo; },
                                                                 [](const std::string&) { return Bio; }, 300);
    RenderOptions o;
    o.CutLines = true;
    o.Caption = "İş ABC-2501-01";
    const std::string pdf = (dir / "sheet.pdf").string();
    SheetRenderer::WritePdf(pdf, l.Paper, [&](cairo_t* cr) { SheetRenderer::Draw(cr, l, cells, o); }, 300,
                            "Selvano ABC-2501-01");

    auto info = PdfInfo(pdf);
    // An empty map means that the tool was not found. The PDF has been written by then, so even a
    // skipped run covers WritePdf.
    if (info.empty()) GTEST_SKIP() << "pdfinfo is not installed (poppler-utils)";
    EXPECT_EQ(info["Pages"], "1");
    // PDF points are 1/72 inch: 100 / 25.4 * 72 = 283.465 and 150 / 25.4 * 72 = 425.197, so the
    // page is not rounded to whole points or pixels.
    EXPECT_EQ(info["Page size"], "283.465 x 425.197 pts");
    EXPECT_EQ(info["Title"], "Selvano ABC-2501-01");
    EXPECT_EQ(info["Creator"], "Selvano");
    EXPECT_EQ(info.count("CreationDate"), 0u);

    // Four uses of one JPEG image object at 300 ppi.
    std::istringstream list(Tool("pdfimages", {"-list", pdf}));
    std::string line;
    // The first two lines are the column titles and a rule.
    std::getline(list, line);
    std::getline(list, line);
    int images = 0;
    std::set<std::string> objects;
    while (std::getline(list, line)) {
        std::istringstream f(line);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id, xppi, yppi;
        // Reads the columns by position, so the order of these names must follow the tool's table.
        f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi >>
            yppi;
        ++images;
        objects.insert(object);
        EXPECT_EQ(width + "x" + height, "591x709") << line;
        EXPECT_EQ(enc, "jpeg") << line;
        EXPECT_EQ(xppi, "300") << line;
        EXPECT_EQ(yppi, "300") << line;
    }
    EXPECT_EQ(images, 4);
    // The object numbers collapse to one: the photo is stored once and drawn four times.
    EXPECT_EQ(objects.size(), 1u);

    // The embedded stream is the photo's file, byte for byte.
    Tool("pdfimages", {"-j", "-f", "1", "-l", "1", pdf, (dir / "img").string()});
    // With -j, pdfimages writes JPEG streams out as they are, numbering the files from 000.
    EXPECT_EQ(ReadFile(dir / "img-000.jpg"), jpeg);
}

TEST(SheetPdfTest, OtherImagesAreEncodedAsJpegAndPaperSizesAreExact) {
    test::TempDir dir;
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("13x18"), {{Bio, 2}, {Ves, 4}});
    // A square bitmap without JPEG bytes fits neither print size, so both sizes are cropped,
    // resampled and then encoded.
    const SheetImagePtr src = Quadrants(300, 300);
    const CellImageFn cells = SheetRenderer::CellImageCacheMulti(
        [&](const std::string&) { return src; }, [](const std::string& id) { return id == Bio.Id ? Bio : Ves; },
        300);
    const std::string pdf = (dir / "k.pdf").string();
    SheetRenderer::WritePdf(pdf, l.Paper, [&](cairo_t* cr) { SheetRenderer::Draw(cr, l, cells, {}); }, 300, "T");
    auto info = PdfInfo(pdf);
    if (info.empty()) GTEST_SKIP() << "pdfinfo is not installed (poppler-utils)";
    EXPECT_EQ(info["Page size"], "368.504 x 510.236 pts");
    const std::string list = Tool("pdfimages", {"-list", pdf});
    // Matches the tool's column spacing too. 45 mm at 300 dpi is 531.5 before rounding, hence 531
    // in the next line, and the turned photos are stored upright.
    EXPECT_NE(list.find(" 591   709  rgb     3   8  jpeg"), std::string::npos) << list;
    EXPECT_NE(list.find(" 531   709  rgb     3   8  jpeg"), std::string::npos) << list;
}

TEST(SheetPdfTest, AFileThatCannotBeCreatedIsAnIoError) {
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 1}});
    const SheetImagePtr img = SheetImage::FromBitmap(Solid(5, 6, White));
    // The parent folder does not exist, so the output file cannot be opened.
    EXPECT_THROW(SheetRenderer::WritePdf("/nonexistent-dir/x/sheet.pdf", l.Paper, DrawingOf(l, img), 300, "T"),
                 IoError);
}

TEST(SheetJpegTest, TheSheetJpegCarriesItsDensity) {
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{Bio, 4}});
    const Bitmap sheet = SheetRenderer::RenderBitmap(l.Paper, DrawingOf(l, Quadrants(591, 709)), 300);
    // The density is set on the encoded bytes, after the image itself is complete.
    const std::vector<std::uint8_t> jpeg = JpegDpi::SetDensity(SheetImage::EncodeJpeg(sheet, 95), 300);

    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    // The header must agree with itself: 1181 pixels at 300 per inch is the 100 mm width of the
    // paper.
    EXPECT_EQ(info.image_width, 1181u);
    EXPECT_EQ(info.image_height, 1772u);
    EXPECT_TRUE(info.saw_JFIF_marker);
    // Unit 1 means dots per inch.
    EXPECT_EQ(info.density_unit, 1);
    EXPECT_EQ(info.X_density, 300);
    EXPECT_EQ(info.Y_density, 300);
    jpeg_destroy_decompress(&info);
}

}  // namespace
}  // namespace selvano
