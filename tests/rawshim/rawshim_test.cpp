/*
 * Exercises the raw decoding C interface end to end, mostly on DNG files that the tests write into
 * a temporary directory, and on shared samples that are skipped when absent. A path goes through
 * Open to an owning Handle, and Info or Process then turns the C out-parameters into values that a
 * test can compare. Process copies the pixels out, so decodes can still be compared after their
 * handles have closed. The stepwise route has a fixed order of unpack, develop and copy, and its
 * image is measured against the one-call decode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rawshim/selvano_raw.h"
#include "tests/import/raw_test_support.h"
#include "tests/import/zone_support.h"

namespace selvano::test {
namespace {

using Handle = std::unique_ptr<slr_handle, decltype(&slr_close)>;

// A failed open is recorded with EXPECT and the null handle is still returned, so a test that goes
// on to use the handle needs its own ASSERT. The deleter is not run for a null pointer.
Handle Open(const fs::path& path) {
    int err = 0;
    Handle h(slr_open_utf8(path.c_str(), &err), &slr_close);
    EXPECT_NE(h, nullptr) << path << ": " << err << " " << slr_strerror(err);
    EXPECT_EQ(err, 0);
    return h;
}

// Because of the nonzero fill, a field that the call skips cannot pass for zero, which gives the
// checks on pad0 and pad1 their meaning.
slr_info Info(slr_handle* h) {
    slr_info info;
    std::memset(&info, 0xAB, sizeof info);  // the call must zero the padding
    EXPECT_EQ(slr_info_get(h, &info), 0);
    return info;
}

// The values are matched to the fields by position, so reordering slr_process_opts changes what is
// requested here. Only size, depth and brightness vary; the rest stays fixed to keep decodes
// comparable.
slr_process_opts Opts(int halfSize, int bps = 16, float bright = 1.0f) {
    return {halfSize, 1, bps, 1, 1, 0, bright, -1};
}

struct Decoded {
    // Success is 0, so a record that never received a status cannot be taken for a good decode.
    int Rc = -999, Width = 0, Height = 0, Colors = 0, Bits = 0;
    std::vector<std::uint8_t> Bytes;
};

Decoded Process(slr_handle* h, const slr_process_opts& o) {
    Decoded d;
    std::uint8_t* data = nullptr;
    d.Rc = slr_process(h, &o, &data, &d.Width, &d.Height, &d.Colors, &d.Bits);
    // The size is in bytes: 32 x 24 pixels with 3 colors of 16 bits give 4608. Casting the width
    // first makes the whole product std::size_t. On failure data is not read and Bytes stays
    // empty.
    if (d.Rc == 0) d.Bytes.assign(data, data + static_cast<std::size_t>(d.Width) * d.Height * d.Colors * d.Bits / 8);
    return d;
}

class RawShim : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test has its own directory
    // object and may reuse file names.
    TempDir dir_;
};

TEST_F(RawShim, InterfaceNumberAndStaticTexts) {
    EXPECT_EQ(slr_abi(), 2);
    ASSERT_NE(slr_libraw_version(), nullptr);
    EXPECT_EQ(std::string(slr_libraw_version()).substr(0, 2), "0.");
    EXPECT_STREQ(slr_strerror(0), "No error");
    EXPECT_NE(std::string(slr_strerror(-2)), "");
    // Closing null must do nothing; the check is that the test gets past this call.
    slr_close(nullptr);
}

TEST_F(RawShim, OpenFailuresReturnNullWithLibRawCode) {
    int err = 0;
    EXPECT_EQ(slr_open_utf8((dir_ / "missing.dng").c_str(), &err), nullptr);
    EXPECT_NE(err, 0);

    std::ofstream(dir_ / "text.nef") << "not a raw file at all";
    // The code is cleared before each attempt, so a nonzero value must come from the call just
    // made and not from the one before.
    err = 0;
    EXPECT_EQ(slr_open_utf8((dir_ / "text.nef").c_str(), &err), nullptr);
    EXPECT_NE(err, 0);

    const char junk[16] = {};
    err = 0;
    EXPECT_EQ(slr_open_buffer(junk, sizeof junk, &err), nullptr);
    EXPECT_NE(err, 0);
}

TEST_F(RawShim, InfoRecordOfAGeneratedDng) {
    // The capture time is read as local time, so the zone is pinned before the file is opened. In
    // UTC, midnight of that day is 1714953600, and 07:08:09 adds 25689 seconds.
    const ScopedZone zone("UTC0");
    DngSpec spec;
    spec.Make = std::string(70, 'M');  // longer than the record's field
    spec.Model = "Model-\xC3\x87";     // UTF-8 passes through as bytes
    WriteDng(dir_ / "a.dng", spec);
    Handle h = Open(dir_ / "a.dng");
    ASSERT_NE(h, nullptr);
    const slr_info info = Info(h.get());
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.raw_width, 64);
    EXPECT_EQ(info.raw_height, 48);
    EXPECT_EQ(info.flip, 0);
    EXPECT_EQ(info.colors, 3);
    EXPECT_EQ(info.pad0, 0);
    EXPECT_EQ(info.pad1, 0);
    EXPECT_EQ(info.has_thumbnail, 0);
    // 2024-05-06 07:08:09, read as local time.
    EXPECT_EQ(info.timestamp, 1714979289);
    // The 70 letters are cut to 63, which leaves index 63 for the terminator.
    EXPECT_EQ(std::strlen(info.make), 63u);
    EXPECT_EQ(info.make[63], '\0');
    EXPECT_STREQ(info.model, "Model-\xC3\x87");
}

TEST_F(RawShim, FlipFollowsTheFileOrientationAndTheDecodeIsUpright) {
    struct Case {
        int Orientation, Flip, Width, Height;
    };
    // Half size turns the 64 x 48 sensor into 32 x 24, and the quarter turns of orientations 6 and
    // 8 swap that to 24 x 32. The flip code is not the orientation number throughout: orientation
    // 8 is reported as 5. The handle closes at the end of each pass, before the next pass rewrites
    // the file.
    for (const Case c : {Case{1, 0, 32, 24}, Case{3, 3, 32, 24}, Case{6, 6, 24, 32}, Case{8, 5, 24, 32}}) {
        DngSpec spec;
        spec.Orientation = c.Orientation;
        WriteDng(dir_ / "o.dng", spec);
        Handle h = Open(dir_ / "o.dng");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Info(h.get()).flip, c.Flip) << c.Orientation;
        const Decoded d = Process(h.get(), Opts(1));
        ASSERT_EQ(d.Rc, 0);
        EXPECT_EQ(d.Width, c.Width) << c.Orientation;
        EXPECT_EQ(d.Height, c.Height) << c.Orientation;
    }
}

TEST_F(RawShim, ProcessOutputDepthAndSize) {
    WriteDng(dir_ / "p.dng", {});
    struct Case {
        int Half, Bps, Width, Bits;
    };
    // A request for 12 bits must come back as 16, so a caller has to size its buffers from the
    // returned depth and not from the one it asked for.
    for (const Case c : {Case{0, 16, 64, 16}, Case{1, 16, 32, 16}, Case{1, 8, 32, 8}, Case{1, 12, 32, 16}}) {
        Handle h = Open(dir_ / "p.dng");
        ASSERT_NE(h, nullptr);
        const Decoded d = Process(h.get(), Opts(c.Half, c.Bps));
        ASSERT_EQ(d.Rc, 0) << slr_strerror(d.Rc);
        EXPECT_EQ(d.Width, c.Width);
        EXPECT_EQ(d.Colors, 3);
        EXPECT_EQ(d.Bits, c.Bits) << "output_bps " << c.Bps;
    }
}

TEST_F(RawShim, NonPositiveOrNanBrightnessRunsAtOne) {
    WriteDng(dir_ / "b.dng", {});
    // Each decode opens a new handle, so brightness is the only thing that differs between the
    // results.
    auto decode = [&](float bright) {
        Handle h = Open(dir_ / "b.dng");
        return Process(h.get(), Opts(1, 16, bright)).Bytes;
    };
    const auto one = decode(1.0f);
    // A failed decode gives an empty vector, and two of those would compare equal, so the baseline
    // must hold pixels first.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(decode(0.0f), one);
    EXPECT_EQ(decode(-2.0f), one);
    EXPECT_EQ(decode(std::numeric_limits<float>::quiet_NaN()), one);
    // Shows that brightness reaches the output at all; if it were ignored, the equalities above
    // would hold for nothing.
    EXPECT_NE(decode(2.0f), one);
}

TEST_F(RawShim, SecondProcessOnOneHandleReplacesTheFirstImage) {
    WriteDng(dir_ / "twice.dng", {});
    Handle h = Open(dir_ / "twice.dng");
    // The first result is copied out before the second call replaces the handle's image, so both
    // can be checked afterwards.
    const Decoded half = Process(h.get(), Opts(1));
    const Decoded full = Process(h.get(), Opts(0));
    ASSERT_EQ(half.Rc, 0);
    ASSERT_EQ(full.Rc, 0);
    EXPECT_EQ(half.Width, 32);
    EXPECT_EQ(full.Width, 64);
}

TEST_F(RawShim, BufferOpenMatchesFileOpen) {
    WriteDng(dir_ / "buf.dng", {});
    std::ifstream f(dir_ / "buf.dng", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The vector is declared before the handle and so outlives it, which matters
    // because the handle may read from the buffer after opening.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Starting from a nonzero value proves that a successful open writes 0 itself.
    int err = -7;
    Handle hb(slr_open_buffer(bytes.data(), bytes.size(), &err), &slr_close);
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(err, 0);
    Handle hf = Open(dir_ / "buf.dng");
    EXPECT_EQ(Process(hb.get(), Opts(1)).Bytes, Process(hf.get(), Opts(1)).Bytes);
}

// Unpack, develop and copy: the same pixels as slr_process, written into
// the caller's memory; the file image may go once unpacked.
// Upright images are developed into LibRaw's own memory and the pages past
// the output go back before the copy; the copy must still be the one-call
// decode's image, byte for byte, with every flip, depth and size. The scene
// is a gradient large enough for whole pages to go back.
TEST_F(RawShim, DecodeIntoCallerMemoryInThreeSteps) {
    DngSpec base;
    base.Width = 256;
    base.Height = 192;
    base.Mosaic.resize(static_cast<std::size_t>(base.Width) * base.Height);
    // The brightest sample is 3000 + 200 * 191 + 37 * 255 = 50635, so the gradient fits in 16 bits
    // without wrapping.
    for (int y = 0; y < base.Height; ++y)
        for (int x = 0; x < base.Width; ++x)
            base.Mosaic[static_cast<std::size_t>(y) * base.Width + x] = static_cast<std::uint16_t>(3000 + 200 * y + 37 * x);
    for (const int orientation : {1, 3, 6, 8}) {
        for (const auto& [half, bps] : {std::pair{1, 16}, std::pair{0, 16}, std::pair{0, 8}}) {
            SCOPED_TRACE(std::to_string(orientation) + (half ? " half " : " full ") + std::to_string(bps));
            DngSpec spec = base;
            spec.Orientation = orientation;
            // With a preview in the file, the later thumbnail failure can be put down to the
            // closed input and not to a missing preview.
            spec.PreviewJpeg = FlatJpeg(40, 30, 200, 120, 40);
            spec.PreviewWidth = 40;
            spec.PreviewHeight = 30;
            WriteDng(dir_ / "s.dng", spec);
            // The temporary handle lives until the end of this full expression, long enough for
            // Process to copy the pixels.
            const Decoded want = Process(Open(dir_ / "s.dng").get(), Opts(half, bps));
            ASSERT_EQ(want.Rc, 0);

            std::ifstream f(dir_ / "s.dng", std::ios::binary);
            auto file = std::make_unique<std::vector<char>>(std::istreambuf_iterator<char>(f),
                                                           std::istreambuf_iterator<char>());
            int err = -7;
            Handle h(slr_open_buffer(file->data(), file->size(), &err), &slr_close);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(slr_unpack(h.get()), 0);
            // Freed memory can keep its old contents for a while, so the bytes are overwritten
            // first. A late read from the buffer would then meet wrong data instead of passing by
            // luck.
            std::fill(file->begin(), file->end(), '\xEE');
            file.reset();
            std::uint8_t* thumb = nullptr;
            int length = 0;
            EXPECT_NE(slr_thumb_ex(h.get(), -1, &thumb, &length), 0) << "the input is closed";

            const slr_process_opts o = Opts(half, bps);
            int w = 0, ht = 0, colors = 0, bits = 0;
            ASSERT_EQ(slr_develop(h.get(), &o, &w, &ht, &colors, &bits), 0);
            EXPECT_EQ(w, want.Width);
            EXPECT_EQ(ht, want.Height);
            EXPECT_EQ(colors, 3);
            EXPECT_EQ(bits, bps);
            std::vector<std::uint8_t> out(want.Bytes.size(), 0x11);
            // The buffer must hold the whole image; one byte less is refused with a status instead
            // of a shortened copy.
            EXPECT_EQ(slr_copy_image(h.get(), out.data(), out.size() - 1), SLR_ERR_NO_OUTPUT) << "too small";
            ASSERT_EQ(slr_copy_image(h.get(), out.data(), out.size()), 0);
            EXPECT_TRUE(out == want.Bytes);
            // A different fill from the first buffer's, so matching bytes must come from this
            // second copy. Copying must not use up the developed image.
            std::vector<std::uint8_t> again(want.Bytes.size(), 0x22);
            ASSERT_EQ(slr_copy_image(h.get(), again.data(), again.size()), 0);
            EXPECT_TRUE(again == want.Bytes) << "a second copy is the same image";
            // Here the handle was unpacked and developed step by step. Two slr_process calls on
            // one handle, by contrast, both succeed.
            EXPECT_NE(Process(h.get(), Opts(half)).Rc, 0) << "the raw data is gone: no second development";
        }
    }
}

TEST_F(RawShim, EmbeddedJpegIsListedAndExtractedByteForByte) {
    DngSpec spec;
    spec.PreviewJpeg = FlatJpeg(40, 30, 200, 120, 40);
    spec.PreviewWidth = 40;
    spec.PreviewHeight = 30;
    WriteDng(dir_ / "t.dng", spec);
    Handle h = Open(dir_ / "t.dng");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Info(h.get()).has_thumbnail, 1);

    ThumbItem sentinel;
    std::memset(&sentinel, 0x5A, sizeof sentinel);
    ThumbItem items[8];
    items[0] = sentinel;
    // The result counts the thumbnails present, not the entries written. It is 1 even with
    // capacity 0 or a null array, so a caller can ask for the count before allocating.
    EXPECT_EQ(slr_thumbs(h.get(), items, 0), 1);
    EXPECT_EQ(std::memcmp(&items[0], &sentinel, sizeof sentinel), 0) << "capacity 0 writes nothing";
    EXPECT_EQ(slr_thumbs(h.get(), nullptr, 0), 1);
    ASSERT_EQ(slr_thumbs(h.get(), items, 8), 1);
    EXPECT_EQ(items[0].width, 40);
    EXPECT_EQ(items[0].height, 30);
    EXPECT_EQ(items[0].length, static_cast<int>(spec.PreviewJpeg.size()));

    for (int index : {0, -1}) {
        std::uint8_t* data = nullptr;
        int length = 0;
        ASSERT_EQ(slr_thumb_ex(h.get(), index, &data, &length), 0) << index;
        // LibRaw may put an Exif block after the start marker; the rest of
        // the stored JPEG comes through unchanged.
        ASSERT_GE(length, static_cast<int>(spec.PreviewJpeg.size()));
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
        // The comparison is lined up from the end, past the two marker bytes. If 1000 bytes were
        // stored and 1040 returned, the last 998 bytes, from offset 42, must match.
        EXPECT_TRUE(std::equal(spec.PreviewJpeg.begin() + 2, spec.PreviewJpeg.end(),
                               data + length - (spec.PreviewJpeg.size() - 2)))
            << index;
    }
    std::uint8_t* data = nullptr;
    int length = 0;
    EXPECT_NE(slr_thumb_ex(h.get(), 1, &data, &length), 0) << "past the list";
    // The failed request for index 1 must not spoil the handle for this one.
    EXPECT_EQ(slr_thumb(h.get(), &data, &length), 0);
    EXPECT_GE(length, static_cast<int>(spec.PreviewJpeg.size()));
}

TEST_F(RawShim, NoThumbnailIsAStatusNotACrash) {
    WriteDng(dir_ / "n.dng", {});
    Handle h = Open(dir_ / "n.dng");
    ThumbItem items[8];
    EXPECT_EQ(slr_thumbs(h.get(), items, 8), 0);
    std::uint8_t* data = nullptr;
    int length = 0;
    EXPECT_NE(slr_thumb_ex(h.get(), -1, &data, &length), 0);
    // A failure must leave the caller's pointer null, so that nothing stale can be read or freed.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(Process(h.get(), Opts(1)).Rc, 0) << "the handle stays usable";
}

TEST_F(RawShim, BitmapThumbnailIsNotAJpeg) {
    DngSpec spec;
    spec.PreviewRgb.assign(16 * 12 * 3, 128);
    spec.PreviewWidth = 16;
    spec.PreviewHeight = 12;
    WriteDng(dir_ / "bmp.dng", spec);
    Handle h = Open(dir_ / "bmp.dng");
    ThumbItem items[8];
    ASSERT_EQ(slr_thumbs(h.get(), items, 8), 1);
    EXPECT_NE(items[0].format, SLR_THUMB_JPEG);
    std::uint8_t* data = nullptr;
    int length = 0;
    // The bitmap is listed, but asking for its data gives the status -1 and length 0, so callers
    // have to be ready for a listed entry that yields no JPEG.
    EXPECT_EQ(slr_thumb_ex(h.get(), 0, &data, &length), -1);
    EXPECT_EQ(length, 0);
}

TEST_F(RawShim, SharedMockDngDecodes) {
    const fs::path p = SharedRaw("oh_test_dng_mock.dng");
    if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
    Handle h = Open(p);
    ASSERT_NE(h, nullptr);
    const Decoded d = Process(h.get(), Opts(0));
    ASSERT_EQ(d.Rc, 0) << slr_strerror(d.Rc);
    EXPECT_EQ(d.Colors, 3);
    EXPECT_EQ(d.Bits, 16);
    EXPECT_GT(d.Width, 0);
}

// Maker files with their image data stripped: the facts read, the decode fails
// with a status, nothing crashes.
TEST_F(RawShim, StrippedMakerFilesGiveFactsAndCleanFailures) {
    for (const char* name : {"exiftool_Nikon.nef", "exiftool_CanonRaw.cr3", "exiftool_FujiFilm.raf",
                             "exiftool_PhaseOne.iiq", "exiv2_IMG_1361.dng", "exiftool_CanonRaw.crw"}) {
        const fs::path p = SharedRaw(name);
        // The skip returns from the whole test, so the first absent sample also ends the checks
        // for the names after it.
        if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
        Handle h = Open(p);
        ASSERT_NE(h, nullptr) << name;
        const slr_info info = Info(h.get());
        EXPECT_NE(info.make[0], '\0') << name;
        EXPECT_GT(info.timestamp, 0) << name;
        const Decoded d = Process(h.get(), Opts(1));
        (void)d;  // success or a status; the test is that it returns
    }
}

}  // namespace
}  // namespace selvano::test
