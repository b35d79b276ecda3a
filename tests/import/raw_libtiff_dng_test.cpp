// A DNG written by libtiff, an independent writer: LibRaw decodes its mosaic,
// the tag reader finds its rendering tags, and the import renders with them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <vector>

#include "core/import/dng_tags.h"
#include "core/import/importer.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_render.h"
#include "tests/import/raw_test_support.h"

namespace selvano::test {
namespace {

// Both sides are even, so the mosaic divides into whole 2 x 2 cells and decodes at half size to 24
// x 16.
constexpr int kW = 48, kH = 32;

// Tags this libtiff does not know.
const TIFFFieldInfo kDngFields[] = {
    {51109, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("BaselineExposureOffset")},
    {50940, -1, -1, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileToneCurve")},
    {52525, -1, -1, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileGainTableMap")},
};

// Writes the preview as IFD0 and the mosaic as its sub-IFD. Returns false as soon as the open, the
// preview strip or a directory fails, or a row does. Once opened, the file is closed on each way
// out.
bool WriteWithLibtiff(const std::string& path, const std::vector<std::uint8_t>& jpeg, int jw, int jh,
                      const std::vector<float>& curve, const std::vector<std::uint8_t>& gain) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    // TIFFSetField refuses tags it has no definition for, so the table has to be merged before the
    // tags with bare numbers are set.
    TIFFMergeFieldInfo(tif, kDngFields, 3);

    // IFD0: the JPEG preview, stored as it is.
    toff_t subIfd = 0;
    const std::uint8_t version[4] = {1, 4, 0, 0};
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, jw);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, jh);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // All rows in one strip, because the JPEG is a single stream and is written as strip 0 below.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, jh);
    TIFFSetField(tif, TIFFTAG_MAKE, "Libtiff");
    TIFFSetField(tif, TIFFTAG_MODEL, "Writer");
    TIFFSetField(tif, TIFFTAG_DATETIME, "2023:01:02 03:04:05");
    // DNGVersion is the tag that marks a TIFF file as a DNG.
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Libtiff Writer");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tif, TIFFTAG_BASELINEEXPOSURE, 0.5);
    TIFFSetField(tif, 51109, 0.25);
    // The field is declared with a variable count that the caller passes, so an int count comes
    // before the pointer. The arguments are variadic and the compiler does not convert them to the
    // right type, hence the cast.
    TIFFSetField(tif, 50940, static_cast<int>(curve.size()), curve.data());
    // Announces one sub-IFD. libtiff then links the next directory written as a child of this one
    // and fills in its offset, so the placeholder 0 never has to be known here and the raw
    // directory must follow directly.
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &subIfd);
    // The raw call stores the bytes without running them through the JPEG encoder, as they are
    // already compressed.
    if (TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(jpeg.data()), static_cast<tmsize_t>(jpeg.size())) < 0 ||
        !TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        return false;
    }

    // The raw sub-IFD: a 16-bit RGGB mosaic and the gain table. A new
    // directory starts from libtiff's own tag list again.
    TIFFMergeFieldInfo(tif, kDngFields, 3);
    const std::uint16_t repeat[2] = {2, 2};
    // Colour codes of the 2 x 2 cell: 0 is red, 1 green and 2 blue.
    const std::uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // 32803 is the photometric value for a colour filter array, one sample per pixel.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tif, 52525, static_cast<int>(gain.size()), gain.data());
    std::vector<std::uint16_t> row(kW);
    bool ok = true;
    for (int y = 0; y < kH && ok; ++y) {
        // Red and blue sites have an even x + y and get 24000, green sites get 16000. For example
        // (0, 0) is red, (1, 0) green and (1, 1) blue.
        for (int x = 0; x < kW; ++x) row[static_cast<std::size_t>(x)] = (x + y) % 2 == 0 ? 24000 : 16000;
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
    }
    // Written explicitly because TIFFClose returns nothing, so a failure there would go unnoticed.
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

TEST(RawLibtiffDng, DecodedTaggedAndRendered) {
    ASSERT_TRUE(LibRaw::IsAvailable());
    TempDir dir;
    const std::string path = (dir / "libtiff.dng").string();
    const std::vector<float> curve = {0, 0, 0.25f, 0.4f, 1, 1};
    GainTableSpec g;
    g.Table = {1, 1.5f, 1, 1.5f, 1, 1.5f, 1, 1.5f};
    const std::vector<std::uint8_t> jpeg = FlatJpeg(24, 16, 250, 20, 20);
    ASSERT_TRUE(WriteWithLibtiff(path, jpeg, 24, 16, curve, GainTableBytes(g)));

    const auto tags = DngTags::Read(path);
    ASSERT_TRUE(tags);
    EXPECT_DOUBLE_EQ(tags->BaselineExposure, 0.5);
    EXPECT_DOUBLE_EQ(tags->BaselineExposureOffset, 0.25);
    ASSERT_TRUE(tags->ToneCurve);
    // An exact comparison works because the values are stored as 32-bit floats, the type they are
    // read back into.
    EXPECT_EQ(*tags->ToneCurve, curve);
    ASSERT_TRUE(tags->GainMap);
    EXPECT_EQ(tags->GainMap->Table, g.Table);

    const ImportResult r = Importer::Load(path);
    // The default import decodes at half size, one pixel for each 2 x 2 cell.
    EXPECT_EQ(r.Image.Width(), kW / 2);
    EXPECT_EQ(r.Image.Height(), kH / 2);
    ASSERT_NE(r.Raw, nullptr);
    EXPECT_EQ(r.Raw->Make, "Libtiff");
    ASSERT_NE(r.RawRender, nullptr);
    // 0.5 + 0.25 = 0.75 EV from the two exposure tags, the file's own curve in place of the base
    // one, and the gain map applied.
    EXPECT_EQ(*r.RawRender, (RawRenderInfo{0.75, "dng-profile", true}));

    const auto preview = Importer::LoadRawPreview(path, 1600, 0.5);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->EmbeddedWidth, 24);
    // The preview was filled with red 250. The limit of 200 leaves room for JPEG loss, while the
    // mosaic is not red like this.
    EXPECT_GT(preview->Image.Rgba8()[0], 200) << "the red preview";
}

}  // namespace
}  // namespace selvano::test
