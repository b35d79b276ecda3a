/*
 * Checks the RAW import layer from three sides: decoding generated DNG files through the native
 * library, the pure helpers that halve an image or pick a preview, and the search for the library
 * itself. The fixture's tests need that library and write their input into a temporary folder of
 * their own. The plain tests work on literal data and touch no RAW file. Two of them change
 * process-wide state, the thread count and an environment variable, and put it back before they
 * end.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <future>
#include <random>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_native.h"
#include "tests/import/raw_test_support.h"
#include "tests/import/zone_support.h"

namespace selvano::test {
namespace {

class RawBinding : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a library that was not found
    // shows as this one message and not as a string of decode errors.
    void SetUp() override { ASSERT_TRUE(LibRaw::IsAvailable()) << "the shim must be found through SELVANO_NATIVE"; }
    TempDir dir_;
};

TEST_F(RawBinding, VersionAndOpenFailure) {
    EXPECT_EQ(LibRaw::Version().substr(0, 2), "0.");
    try {
        LibRaw::Open((dir_ / "missing.nef").string());
        FAIL();
    } catch (const InvalidDataError& e) {
        const std::string m = e.what();
        // Finding the text at position 0 makes this a prefix check; the code in the brackets is
        // left open.
        EXPECT_EQ(m.rfind("RAW açılamadı (", 0), 0u) << m;
        EXPECT_TRUE(m.ends_with("): missing.nef")) << m;
        EXPECT_EQ(m.find("LibRaw error"), std::string::npos) << "LibRaw has a message for the code";
    }
}

TEST_F(RawBinding, ReadInfoOfAGeneratedDng) {
    // The date in the file carries no zone, so the process's zone decides the offset. Pinning UTC
    // gives the +00:00 expected below on every machine.
    const ScopedZone zone("UTC0");
    DngSpec spec;
    spec.Orientation = 6;
    // LibRaw keeps the make in a 64-byte array, so 63 characters and the terminator are the
    // longest that fit.
    spec.Make = std::string(63, 'k');
    WriteDng(dir_ / "i.dng", spec);
    const RawInfo info = LibRaw::ReadInfo((dir_ / "i.dng").string());
    EXPECT_EQ(info.Make, spec.Make) << "63 characters come through whole";
    EXPECT_EQ(info.Model, "Test Mosaic");
    // Orientation 6 is a quarter turn, yet the size stays 64 by 48: the info gives the size before
    // turning, and Flip carries the turn.
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 48);
    EXPECT_EQ(info.RawWidth, 64);
    EXPECT_EQ(info.Flip, 6);
    ASSERT_TRUE(info.Taken);
    EXPECT_EQ(info.Taken->ToIso(), "2024-05-06T07:08:09+00:00");

    DngSpec undated;
    undated.DateTime = "";
    WriteDng(dir_ / "u.dng", undated);
    EXPECT_FALSE(LibRaw::ReadInfo((dir_ / "u.dng").string()).Taken) << "no time recorded";
}

TEST_F(RawBinding, DecodeSizesAndNeutralColour) {
    DngSpec spec;
    spec.R = spec.G = spec.B = 30000;
    WriteDng(dir_ / "d.dng", spec);
    const std::string path = (dir_ / "d.dng").string();
    struct Case {
        std::optional<RawDecodeOptions> Options;
        int Width, Height;
    };
    RawDecodeOptions full;
    full.HalfSize = false;
    // Passing no options must equal passing default ones, and both halve the 64 by 48 mosaic to 32
    // by 24. Only HalfSize set to false gives the full size.
    for (const Case& c : {Case{std::nullopt, 32, 24}, Case{RawDecodeOptions{}, 32, 24}, Case{full, 64, 48}}) {
        const auto [image, info] = LibRaw::Decode(path, c.Options);
        EXPECT_EQ(image.BitDepth(), 16);
        EXPECT_EQ(image.Width(), c.Width);
        EXPECT_EQ(image.Height(), c.Height);
        EXPECT_EQ(info.Make, "Selvano");
        const auto px = image.Rgb16();
        // Index of the centre pixel's red sample, away from the borders. For 32 by 24 it is (12 *
        // 32 + 16) * 3 = 1200.
        const std::size_t mid = (static_cast<std::size_t>(c.Height / 2) * c.Width + c.Width / 2) * 3;
        EXPECT_GT(px[mid], 1000);
        // Equal R, G and B in the file must stay close to grey; the margin of 600 out of 65535
        // leaves room for white balance and rounding.
        EXPECT_NEAR(px[mid], px[mid + 1], 600);
        EXPECT_NEAR(px[mid + 2], px[mid + 1], 600);
    }
}

TEST_F(RawBinding, ParallelDecodesOfOneFileAgree) {
    WriteDng(dir_ / "p.dng", {});
    const std::string path = (dir_ / "p.dng").string();
    std::vector<std::future<std::vector<std::uint16_t>>> runs;
    // The async policy forces a thread per decode; a deferred task would run only inside get(),
    // one after another. Capturing path by reference holds because runs is declared later and so
    // is destroyed first, and its futures wait for their tasks.
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&path] {
            const auto image = LibRaw::Decode(path).first;
            return std::vector<std::uint16_t>(image.Rgb16().begin(), image.Rgb16().end());
        }));
    const auto first = runs[0].get();
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].get(), first);
}

TEST(RawBin2x2, RoundedMeansAndOddEdgesDropped) {
    const auto out = LibRaw::Bin2x2Image(std::vector<std::uint16_t>(2001u * 1501 * 3, 7).data(), 2001, 1501);
    EXPECT_EQ(out.Width(), 1000);
    EXPECT_EQ(out.Height(), 750);

    struct Case {
        std::uint16_t A, B, C, D, Mean;
    };
    // The mean is rounded half up, as (sum + 2) / 4: 1, 2, 3, 4 give 12 / 4 = 3, and 0, 0, 0, 1
    // give 3 / 4 = 0. The bright cases add up to far more than 16 bits hold, so a narrow sum would
    // wrap.
    for (const Case c : {Case{1, 2, 3, 4, 3}, Case{0, 0, 0, 1, 0}, Case{0, 0, 1, 1, 1}, Case{65535, 65535, 65535, 65535, 65535},
                         Case{65535, 65534, 65535, 65534, 65535}}) {
        // One 2x2 block per channel layout: a b on row 0, c d on row 1; the
        // other two channels hold constants.
        const std::vector<std::uint16_t> px = {c.A, 5, 9, c.B, 5, 9, c.C, 5, 9, c.D, 5, 9};
        const auto binned = LibRaw::Bin2x2(px.data(), 2, 2);
        ASSERT_EQ(binned.size(), 3u);
        EXPECT_EQ(binned[0], c.Mean) << c.A << " " << c.B << " " << c.C << " " << c.D;
        EXPECT_EQ(binned[1], 5);
        EXPECT_EQ(binned[2], 9);
    }
}

TEST(RawBin2x2, OnlyWhenLibRawIgnoredTheHalfSizeRequest) {
    RawInfo sensor;
    sensor.RawWidth = 6000;
    sensor.RawHeight = 4000;
    struct Case {
        bool Half;
        int Width, Height;
        bool Bin;
    };
    // The sensor has 24 million pixels. A turned 4000 by 6000 result still counts as full size,
    // while 3000 by 2000 was halved already. The last case has 20 million pixels but is one column
    // wide, and halving would leave it no columns.
    for (const Case c : {Case{true, 6000, 4000, true}, Case{true, 3000, 2000, false}, Case{false, 6000, 4000, false},
                         Case{true, 4000, 6000, true}, Case{true, 1, 20000000, false}}) {
        EXPECT_EQ(LibRaw::HalfSizeIgnored(c.Half, c.Width, c.Height, sensor), c.Bin)
            << c.Half << " " << c.Width << "x" << c.Height;
    }
}

TEST(RawBin2x2, ParallelEqualsSerial) {
    std::mt19937 rng(11);
    // Both sides are odd, so the dropped last row and column are also covered when the rows are
    // shared among threads.
    std::vector<std::uint16_t> px(301u * 257 * 3);
    for (auto& v : px) v = static_cast<std::uint16_t>(rng());
    const int saved = Par::Threads.load();
    Par::Threads = 1;
    const auto serial = LibRaw::Bin2x2(px.data(), 301, 257);
    Par::Threads = 4;
    const auto parallel = LibRaw::Bin2x2(px.data(), 301, 257);
    // Restored before the comparison, since the setting is shared with every later test in this
    // process.
    Par::Threads = saved;
    EXPECT_EQ(serial, parallel);
}

TEST(RawPreviewChoice, LargestJpegByLengthThenPixels) {
    struct Case {
        const char* Name;
        std::vector<EmbeddedPreview> List;
        std::optional<int> Index;
    };
    // Byte length decides first and pixel count only breaks ties: 320 by 240 beats 160 by 120 at
    // 5000 bytes each. 160 by 120 and 120 by 160 both have 19200 pixels, so the earlier entry
    // stays.
    const Case cases[] = {
        {"longer wins", {{0, true, 160, 120, 20000}, {1, true, 1616, 1080, 600000}}, 1},
        {"equal length: more pixels", {{0, true, 160, 120, 5000}, {1, true, 320, 240, 5000}}, 1},
        {"all equal: first", {{0, true, 160, 120, 5000}, {1, true, 120, 160, 5000}}, 0},
        {"bitmaps are passed over", {{0, false, 4000, 3000, 900000}, {1, true, 160, 120, 100}}, 1},
        {"no JPEG", {{0, false, 160, 120, 100}}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chosen = LibRaw::ChooseLargestJpeg(c.List);
        // Must be fatal: the next line dereferences c.Index whenever something was chosen.
        ASSERT_EQ(chosen.has_value(), c.Index.has_value()) << c.Name;
        if (chosen) { EXPECT_EQ(chosen->Index, *c.Index) << c.Name; }
    }
}

TEST_F(RawBinding, LargestJpegBytesOrNone) {
    DngSpec with;
    with.PreviewJpeg = FlatJpeg(40, 30, 90, 160, 220);
    with.PreviewWidth = 40;
    with.PreviewHeight = 30;
    WriteDng(dir_ / "w.dng", with);
    const RawJpeg j = LibRaw::LargestJpeg((dir_ / "w.dng").string());
    EXPECT_EQ(j.Info.Model, "Test Mosaic");
    ASSERT_EQ(j.Previews.size(), 1u);
    EXPECT_EQ(j.Previews[0].Width, 40);
    ASSERT_TRUE(j.Bytes);
    // A lower bound, so the returned bytes may be longer than the embedded ones; they must still
    // open with the JPEG start marker FF D8.
    ASSERT_GE(j.Bytes->size(), with.PreviewJpeg.size());
    EXPECT_EQ((*j.Bytes)[0], 0xFF);
    EXPECT_EQ((*j.Bytes)[1], 0xD8);

    WriteDng(dir_ / "n.dng", {});
    const RawJpeg none = LibRaw::LargestJpeg((dir_ / "n.dng").string());
    EXPECT_FALSE(none.Bytes) << "no thumbnail is not an error";
    EXPECT_TRUE(none.Previews.empty());
    EXPECT_FALSE(none.Chosen);
}

TEST(RawLibrarySearch, FolderOrderAndFallThrough) {
    const char* old = std::getenv("SELVANO_NATIVE");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old serves only to
    // tell whether the variable was set at all.
    const std::string saved = old ? old : "";

    setenv("SELVANO_NATIVE", "/opt/native-first", 1);
    auto folders = LibRawNative::CandidateFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], "/opt/native-first");
    EXPECT_EQ(folders[2], folders[1] / "runtimes" / "linux-x64" / "native");
    EXPECT_EQ(folders[1], fs::canonical("/proc/self/exe").parent_path());

    setenv("SELVANO_NATIVE", "", 1);
    folders = LibRawNative::CandidateFolders();
    ASSERT_EQ(folders.size(), 2u) << "an empty value is skipped";

    if (old) setenv("SELVANO_NATIVE", saved.c_str(), 1);
    else unsetenv("SELVANO_NATIVE");

    TempDir broken;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader tries the file.
    std::ofstream(broken / LibRawNative::FileName) << "not a shared object";
    TempDir empty;
    fs::path from;
    void* lib = LibRawNative::LoadFirst({empty.Path(), broken.Path(), SELVANO_SHIM_DIR}, &from);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(from, fs::path(SELVANO_SHIM_DIR) / LibRawNative::FileName) << "a file that fails to load is passed over";
    dlclose(lib);

    // No folder has a loadable shim: the system search decides (it finds
    // one only when this process loaded the shim already).
    lib = LibRawNative::LoadFirst({empty.Path(), broken.Path()}, &from);
    // The previous call left the shim's path in from, so an empty value shows that LoadFirst
    // clears it when no folder supplied the library.
    EXPECT_TRUE(from.empty());
    if (lib != nullptr) dlclose(lib);
}

}  // namespace
}  // namespace selvano::test
