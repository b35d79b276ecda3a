/*
 * Checks how JpegDpi::SetDensity puts a resolution into the header of a JPEG. Encode makes a tiny
 * real JPEG, SetDensity changes it, and the tests then compare raw byte offsets and also let
 * libjpeg read the result back through Decode. Two paths matter: a usable JFIF segment is
 * overwritten where it stands, while a file with a missing or too short one gets a new 18-byte
 * segment after its first two bytes. Input that does not begin like a JPEG ends in
 * InvalidDataError.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include "core/base/errors.h"
#include "core/print/jpeg_dpi.h"

namespace selvano {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A real 8x8 grey JPEG from libjpeg, with or without its JFIF segment.
Bytes Encode(bool jfif) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // With a null buffer, jpeg_mem_dest allocates one itself and leaves it to the caller, hence
    // the free at the end.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // This and the density fields must follow jpeg_set_defaults, which would otherwise reset them.
    c.write_JFIF_header = jfif ? TRUE : FALSE;
    // Unit 2 means dots per centimetre, and 11 and 12 differ from each other, so a test that later
    // reads unit 1 and equal values knows that all three fields were rewritten.
    c.density_unit = 2;
    c.X_density = 11;
    c.Y_density = 12;
    jpeg_start_compress(&c, TRUE);
    unsigned char row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
    JSAMPROW rows[1] = {row};
    for (int y = 0; y < 8; ++y) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    // mem and size hold their final values only after jpeg_finish_compress. Destroying the
    // compressor does not release mem.
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

struct Density {
    int unit, x, y;
    bool operator==(const Density&) const = default;
};

// Density as libjpeg reads it, after a full decode.
Density Decode(const Bytes& b) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, b.data(), static_cast<unsigned long>(b.size()));
    // Reading the header fills in the density fields. The full decode after it shows that the
    // image data still follows the header correctly.
    EXPECT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    EXPECT_TRUE(d.saw_JFIF_marker);
    jpeg_start_decompress(&d);
    std::vector<unsigned char> row(d.output_width * d.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, rows, 1);
    jpeg_finish_decompress(&d);
    Density r{d.density_unit, d.X_density, d.Y_density};
    jpeg_destroy_decompress(&d);
    return r;
}

TEST(JpegDpi, JfifEditedInPlace) {
    Bytes in = Encode(true);
    // Moving a vector hands over its buffer, so an equal data pointer afterwards shows that
    // nothing was reallocated or copied.
    const auto* data = in.data();
    std::size_t size = in.size();
    Bytes out = JpegDpi::SetDensity(std::move(in), 300);
    EXPECT_EQ(out.data(), data);
    ASSERT_EQ(out.size(), size);
    // Bytes 13 to 17 are the unit, then X and Y as big-endian 16-bit numbers: 300 is 0x012C.
    EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 18), (Bytes{1, 0x01, 0x2C, 0x01, 0x2C}));
    EXPECT_EQ(Decode(out), (Density{1, 300, 300}));
}

TEST(JpegDpi, SegmentInsertedWithoutJfif) {
    Bytes in = Encode(false);
    Bytes out = JpegDpi::SetDensity(in, 600);
    ASSERT_EQ(out.size(), in.size() + 18);
    // The start marker, then APP0 with length 0x0010 (16, counting its own two bytes), the
    // identifier, version 1.1, unit 1 and 0x0258 = 600 twice, and a 0 by 0 thumbnail.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 20),
              (Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x01,
                     0x02, 0x58, 0x02, 0x58, 0x00, 0x00}));
    // Only the two-byte start marker comes before the new segment, so the old byte 2 is now byte
    // 20.
    EXPECT_EQ(Bytes(out.begin() + 20, out.end()), Bytes(in.begin() + 2, in.end()));
    EXPECT_EQ(Decode(out), (Density{1, 600, 600}));
}

TEST(JpegDpi, OnlyLow16BitsStored) {
    Bytes out = JpegDpi::SetDensity(Encode(true), 0x12345);
    EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 18), (Bytes{0x23, 0x45, 0x23, 0x45}));
}

TEST(JpegDpi, ShortOrTruncatedSegmentsGetANewOne) {
    // Below 19 bytes in all, or an APP0 whose length cannot hold the
    // density: never written over.
    Bytes tiny{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1};
    // These 18 bytes end exactly with the Y density, one short of the 19 needed for an edit in
    // place.
    EXPECT_EQ(JpegDpi::SetDensity(tiny, 72).size(), tiny.size() + 18);
    // Long enough in all, but length 7 covers just itself and the identifier. Byte 11 already
    // belongs to the next marker, so a density written at 13 would damage that segment.
    Bytes cut{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'I', 'F', 0, 0xFF, 0xDB, 0x00, 0x43,
              0,    0,    0,    0,    0xFF, 0xD9};
    Bytes out = JpegDpi::SetDensity(cut, 72);
    EXPECT_EQ(Bytes(out.begin() + 20, out.end()), Bytes(cut.begin() + 2, cut.end()));
}

TEST(JpegDpi, NotAJpeg) {
    // Empty input, a bare three-byte start, another format's signature, and a JPEG start that
    // lacks its first byte.
    for (const Bytes& b : {Bytes{}, Bytes{0xFF, 0xD8, 0xFF}, Bytes{0x89, 'P', 'N', 'G', 0, 0},
                           Bytes{0xD8, 0xFF, 0xE0, 0x00}}) {
        try {
            JpegDpi::SetDensity(b, 300);
            FAIL();
        } catch (const InvalidDataError& e) {
            EXPECT_STREQ(e.what(), "JPEG değil");
        }
    }
}

}  // namespace
}  // namespace selvano
