/*
 * Runs TiffWriter on small and sheet-sized bitmaps and checks the files it leaves on disk. Each
 * test works in its own temporary folder, made before the test body and removed after it. The
 * first test builds the expected file by hand and so fixes the layout: header, one directory,
 * out-of-line values, then pixels from byte 180. The later tests rely on those offsets when they
 * check file sizes, slice out pixels or peek at the resolution, so a change of layout has to be
 * carried through all of them. The sheet test also reads the result back through libtiff and the
 * tiffinfo program.
 */
#include "app/services/tiff_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace selvano {
namespace {

namespace fs = std::filesystem;

class TiffWriterTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string
        // of our own, and it holds the real folder name only after the call.
        std::string tmpl = (fs::temp_directory_path() / "selvano-tiff-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
    // comparison.
    static std::vector<std::uint8_t> Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

std::vector<std::uint8_t> Le16(unsigned v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
std::vector<std::uint8_t> Le32(unsigned v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

TEST_F(TiffWriterTest, OneWhitePixelIsTheWholeLayoutByteForByte) {
    Bitmap b(1, 1);
    b.Pixels.assign(4, 255);
    const fs::path file = dir_ / "sub" / "one.tif";  // the folder is created
    TiffWriter::Write(file.string(), b, 300);

    // Little-endian mark, the number 42, the directory at offset 8, and its count of 12 entries.
    std::vector<std::uint8_t> want = {'I', 'I', 42, 0, 8, 0, 0, 0, 12, 0};
    const auto add = [&](std::vector<std::uint8_t> v) { want.insert(want.end(), v.begin(), v.end()); };
    const auto entry = [&](unsigned tag, unsigned type, unsigned count, std::vector<std::uint8_t> value) {
        add(Le16(tag));
        add(Le16(type));
        add(Le32(count));
        add(value);
    };
    // A SHORT sits in the low bytes of the four-byte value field. Only one byte of v is kept, so v
    // must stay below 256.
    const auto shortValue = [](unsigned v) { return std::vector<std::uint8_t>{std::uint8_t(v), 0, 0, 0}; };
    entry(256, 4, 1, Le32(1));
    entry(257, 4, 1, Le32(1));
    // Three SHORTs need six bytes and do not fit the value field, so the entry holds an offset: 8
    // header + 2 count + 12 * 12 entries + 4 next-directory link = 158. The resolutions follow at
    // 158 + 6 = 164 and 164 + 8 = 172, and the pixels at 180.
    entry(258, 3, 3, Le32(158));
    entry(259, 3, 1, shortValue(1));
    entry(262, 3, 1, shortValue(2));
    entry(273, 4, 1, Le32(180));
    entry(277, 3, 1, shortValue(3));
    entry(278, 4, 1, Le32(1));
    entry(279, 4, 1, Le32(3));
    entry(282, 5, 1, Le32(164));
    entry(283, 5, 1, Le32(172));
    entry(296, 3, 1, shortValue(2));
    // A zero link to the next directory ends the chain; the out-of-line values start right after
    // it.
    add(Le32(0));
    add({8, 0, 8, 0, 8, 0});
    add(Le32(300));
    add(Le32(1));
    add(Le32(300));
    add(Le32(1));
    add({255, 255, 255});
    // Checks the hand-built expectation itself: 180 bytes before the pixels plus one RGB pixel.
    ASSERT_EQ(want.size(), 183u);
    EXPECT_EQ(Read(file), want);
    // The output must be the only entry in its folder, so a temporary file left beside it fails
    // here.
    for (const auto& e : fs::directory_iterator(dir_ / "sub")) EXPECT_EQ(e.path(), file) << "leftover file";
}

TEST_F(TiffWriterTest, SheetReadsBackThroughLibtiffAndTiffinfo) {
    // A 10x15 cm sheet at 300 dpi, with padded rows and a pattern in every pixel.
    const int w = 1181, h = 1772;
    Bitmap b;
    b.Width = w;
    b.Height = h;
    // The stride is 1181 * 4 + 12 = 4736 bytes. A writer that took rows as packed would slip 12
    // bytes further with every row.
    b.RowBytes = static_cast<std::size_t>(w) * 4 + 12;
    b.Alpha = AlphaType::Opaque;
    b.Pixels.assign(b.RowBytes * h, 0xEE);  // padding must never reach the file
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.Row(y) + 4 * x;
            // The casts wrap at 256, so pixel (300, 200) holds 44, 200, 244. The three channels
            // differ in how they change with x and y, which exposes swapped channels or axes.
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x + y);
            p[3] = 255;
        }
    const fs::path file = dir_ / "sheet.tif";
    TiffWriter::Write(file.string(), b, 300);
    EXPECT_EQ(fs::file_size(file), 180u + 1181u * 1772u * 3u);

    TIFF* t = TIFFOpen(file.c_str(), "rc");  // no strip chopping: see the one strip
    ASSERT_NE(t, nullptr);
    std::uint32_t tw = 0, th = 0, strip = 0;
    std::uint16_t unit = 0, spp = 0, bps = 0, photometric = 0;
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &strip);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    EXPECT_EQ(tw, 1181u);
    EXPECT_EQ(th, 1772u);
    EXPECT_EQ(strip, 1772u);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bps, 8);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(xres, 300.0f);
    EXPECT_EQ(yres, 300.0f);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    int bad = 0;
    // Every 97th row is a sample, 19 rows from 0 to 1746. Mismatches are counted and checked once,
    // so a broken file does not print thousands of failures.
    for (int y = 0; y < h; y += 97) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), static_cast<std::uint32_t>(y)), 1);
        for (int x = 0; x < w; ++x)
            bad += row[3 * x] != std::uint8_t(x) || row[3 * x + 1] != std::uint8_t(y) ||
                   row[3 * x + 2] != std::uint8_t(x + y);
    }
    EXPECT_EQ(bad, 0);
    TIFFClose(t);

    FILE* p = ::popen(("tiffinfo '" + file.string() + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string info;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) info += buf;
    const int rc = ::pclose(p);
    // The shell exits with 127 when it cannot find the command. The libtiff checks above have
    // already run by then, so only the tiffinfo part is skipped.
    if (WEXITSTATUS(rc) == 127) GTEST_SKIP() << "tiffinfo is not installed (libtiff-tools)";
    EXPECT_NE(info.find("Image Width: 1181 Image Length: 1772"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
    EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
}

TEST_F(TiffWriterTest, DropsAlphaKeepsStoredColourAndReadsBgra) {
    Bitmap rgba(2, 1);
    // The colours under alpha 0 and 128 must come out unchanged, neither blended nor divided by
    // alpha, even for the premultiplied bitmap. Both bitmaps describe the same two pixels in
    // different byte orders.
    rgba.Pixels = {10, 20, 30, 0, 40, 50, 60, 128};
    Bitmap bgra(2, 1, ColorType::Bgra8888, AlphaType::Premul);
    bgra.Pixels = {30, 20, 10, 0, 60, 50, 40, 128};
    for (const Bitmap* b : {&rgba, &bgra}) {
        // Both passes use the same name, so the second one also covers writing over an existing
        // file.
        const fs::path file = dir_ / "a.tif";
        TiffWriter::Write(file.string(), *b, 72);
        const std::vector<std::uint8_t> bytes = Read(file);
        ASSERT_EQ(bytes.size(), 186u);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 180, bytes.end()),
                  (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
        // Byte 164 is the low byte of the horizontal resolution's numerator, and 72 fits in it.
        EXPECT_EQ(bytes[164], 72);
    }
}

}  // namespace
}  // namespace selvano
