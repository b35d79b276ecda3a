// Row-band JPEG decoding: any band split must give one decoder's pixels and
// failures exactly, at every chroma layout, for odd sizes, turned or not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/pixel_buffer.h"
#include "core/import/bitmap_codec.h"
#include "core/import/importer.h"
#include "import_test_support.h"

namespace selvano {
namespace {

using test::Bytes;

// Shading with fine grain in all three channels, so that chroma differs from
// row to row and the upsampling at a band's edge has something to get wrong.
Bytes PhotoJpeg(int w, int h, int subsamp, int flags = 0, int format = TJPF_RGBA) {
    constexpr int channels = 4;  // RGBA or CMYK
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
    std::mt19937 rng(static_cast<std::uint32_t>(w * 31 + h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * channels;
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const int g = static_cast<int>(rng() % 41) - 20;
            p[0] = static_cast<std::uint8_t>(std::clamp(128 + 100 * std::sin(9 * fx + 4 * fy) + g, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(120 + 90 * std::cos(7 * fy - 3 * fx) - g, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(110 + 80 * std::sin(13 * fx * fy) + g / 2, 0.0, 255.0));
            p[3] = 255;
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, px.data(), w, 0, h, format, &out, &size, subsamp, 90, flags);
    Bytes b;
    if (rc == 0) b.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return b;
}

// What a decode gave: its pixels and size, or its failure.
struct Outcome {
    std::string failure;
    int width = 0, height = 0;
    PixelVector<std::uint8_t> rgba;

    bool operator==(const Outcome&) const = default;
};

Outcome Decode(const Bytes& jpeg, int bands, bool allowTruncated = false, bool upright = false) {
    Outcome o;
    try {
        DecodedBitmap d = BitmapCodec::DecodeJpegInBands(jpeg, bands, allowTruncated, upright);
        o.width = d.Width, o.height = d.Height, o.rgba = std::move(d.Rgba);
    } catch (const InvalidDataError& e) {
        o.failure = e.what();
    }
    return o;
}

struct LayoutCase {
    const char* name;
    int w, h, subsamp, flags;
};

class JpegBands : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JpegBands, EverySplitEqualsOneDecoder) {
    const LayoutCase& c = GetParam();
    test::ExifSpec exif;
    exif.orientation = 6;
    const Bytes plain = PhotoJpeg(c.w, c.h, c.subsamp, c.flags);
    ASSERT_FALSE(plain.empty());
    const Bytes turned = test::WithSegments(plain, {test::ExifApp1(exif)});
    const Outcome one = Decode(plain, 1), oneTurned = Decode(turned, 1, false, true);
    ASSERT_EQ(one.failure, "");
    ASSERT_EQ(oneTurned.width, c.h);
    for (int bands : {2, 3, 4, 7}) {
        SCOPED_TRACE(std::to_string(bands) + " bands");
        EXPECT_TRUE(Decode(plain, bands) == one);
        EXPECT_TRUE(Decode(turned, bands, false, true) == oneTurned);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegBands,
    ::testing::Values(LayoutCase{"S420", 1003, 677, TJSAMP_420, 0}, LayoutCase{"S422", 999, 733, TJSAMP_422, 0},
                      LayoutCase{"S444", 1001, 701, TJSAMP_444, 0}, LayoutCase{"S440", 640, 481, TJSAMP_440, 0},
                      LayoutCase{"S411", 1000, 505, TJSAMP_411, 0}, LayoutCase{"Grey", 777, 555, TJSAMP_GRAY, 0},
                      LayoutCase{"Progressive420", 801, 603, TJSAMP_420, TJFLAG_PROGRESSIVE},
                      LayoutCase{"FewRows", 1200, 40, TJSAMP_420, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes cut short or damaged anywhere (in the first band's rows, in a later
// band's, in the skipped data of all of them) fail or decode exactly as with
// one decoder, and keep the same rows when cut short files are allowed.
TEST(JpegBandsFailures, CutAndDamagedFilesEndAsWithOneDecoder) {
    const Bytes good = PhotoJpeg(1003, 677, TJSAMP_420);
    for (double at : {0.05, 0.3, 0.55, 0.8, 0.97}) {
        SCOPED_TRACE("at " + std::to_string(at));
        const auto pos = static_cast<std::ptrdiff_t>(static_cast<double>(good.size()) * at);
        const Bytes cut(good.begin(), good.begin() + pos);
        const Outcome one = Decode(cut, 1);
        EXPECT_EQ(one.failure, "jpeg: premature end of file");
        EXPECT_TRUE(Decode(cut, 4) == one);
        const Outcome kept = Decode(cut, 1, true);
        ASSERT_EQ(kept.failure, "");
        EXPECT_TRUE(Decode(cut, 4, true) == kept);

        // Damage: junk bytes, a stray marker in the entropy-coded data, and a
        // table marker whose contents are junk.
        const std::vector<Bytes> damages = {{0x13, 0x37, 0x00, 0x5A, 0xA5, 0xFF, 0x00, 0x42},
                                            {0xFF, 0xD0, 0x12},
                                            {0xFF, 0xC4, 0x00, 0x03, 0xEE}};
        for (std::size_t d = 0; d < damages.size(); ++d) {
            SCOPED_TRACE("damage " + std::to_string(d));
            Bytes bad = good;
            std::copy(damages[d].begin(), damages[d].end(), bad.begin() + pos);
            const Outcome oneBad = Decode(bad, 1);
            for (int bands : {2, 4}) EXPECT_TRUE(Decode(bad, bands) == oneBad);
        }
    }
    // A CMYK frame keeps the one decoder's path and its refusal.
    const Bytes cmyk = PhotoJpeg(640, 480, TJSAMP_444, 0, TJPF_CMYK);
    ASSERT_FALSE(cmyk.empty());
    const Outcome one = Decode(cmyk, 1);
    EXPECT_NE(one.failure, "");
    EXPECT_TRUE(Decode(cmyk, 4) == one);
}

// The import's decode writes into block memory that was never zero-filled;
// a block still holding another frame's pixels must come out as the zeroed
// decode, so every byte is the decoder's, turned or not, in bands or not.
TEST(JpegBandsFrame, RecycledBlockEqualsZeroedDecode) {
    const int W = 1600, H = 1328;  // 8.5 MB: large enough to be faulted in aside
    const Bytes other = PhotoJpeg(W, H, TJSAMP_444);
    const Bytes plain = PhotoJpeg(W + 1, H, TJSAMP_420);  // the same block size class
    for (int o : {1, 6, 7}) {
        test::ExifSpec exif;
        exif.orientation = o;
        const Bytes jpeg = test::WithSegments(plain, {test::ExifApp1(exif)});
        const DecodedBitmap want = BitmapCodec::DecodeJpegInBands(jpeg, 1, false, true);
        for (int bands : {1, 4}) {
            SCOPED_TRACE("orientation " + std::to_string(o) + ", " + std::to_string(bands) + " bands");
            BitmapCodec::DecodeJpegFrame(other, bands);  // freed into the block cache
            const BitmapCodec::DecodedFrame f = BitmapCodec::DecodeJpegFrame(jpeg, bands);
            EXPECT_EQ(f.Orientation, o);
            ASSERT_EQ(f.Width, want.Width);
            ASSERT_EQ(f.Height, want.Height);
            EXPECT_EQ(std::memcmp(f.Rgba.get(), want.Rgba.data(), want.Rgba.size()), 0);
        }
    }
    PixelBlocks::ReleaseCached();
    const Bytes cut(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / 2));
    for (int bands : {1, 4}) {
        try {
            BitmapCodec::DecodeJpegFrame(cut, bands);
            ADD_FAILURE() << "cut-short frame decoded";
        } catch (const InvalidDataError& e) {
            EXPECT_STREQ(e.what(), "jpeg: premature end of file");
        }
    }
}

// Large frames take bands by themselves from Par::Threads, while the output
// buffer is made aside; the import as a whole gives the same image, hash and
// failures.
TEST(JpegBandsFailures, LargeFrameThroughTheImporter) {
    const Bytes good = PhotoJpeg(2000, 1216, TJSAMP_420);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 5));
    test::ScratchDir dir;
    const std::string path = dir.Write("buyuk.jpg", good), cutPath = dir.Write("kesik.jpg", cut);
    Par::Threads = 1;
    const ImportResult one = Importer::Load(path);
    Par::Threads = 4;
    const ImportResult four = Importer::Load(path);
    std::string failure;
    try {
        Importer::Load(cutPath);
    } catch (const InvalidDataError& e) {
        failure = e.what();
    }
    const Outcome cutKept = Decode(cut, 1, true);
    const DecodedBitmap cutFour = BitmapCodec::DecodeJpeg(cut, true);
    Par::Threads = 1;
    const Outcome zeroed = Decode(good, 1);
    ASSERT_EQ(zeroed.rgba.size(), one.Image.Rgba8().size());
    EXPECT_EQ(std::memcmp(zeroed.rgba.data(), one.Image.Rgba8().data(), zeroed.rgba.size()), 0);
    EXPECT_EQ(failure, "çözülemedi: kesik.jpg");
    EXPECT_EQ(four.Sha256, one.Sha256);
    const SourceImage copy = four.Image;  // a handle on the decoder's own block
    EXPECT_TRUE(copy.SharesPixelsWith(four.Image));
    EXPECT_FALSE(four.Image.SharesPixelsWith(one.Image));
    ASSERT_EQ(four.Image.Width(), 2000);
    EXPECT_TRUE(std::equal(four.Image.Rgba8().begin(), four.Image.Rgba8().end(), one.Image.Rgba8().begin(),
                           one.Image.Rgba8().end()));
    EXPECT_TRUE(cutFour.Rgba == cutKept.rgba);
}

}  // namespace
}  // namespace selvano
