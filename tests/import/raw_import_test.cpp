#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/import/exif_reader.h"
#include "core/import/importer.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_render.h"
#include "tests/import/import_test_support.h"
#include "tests/import/raw_test_support.h"
#include "tests/import/zone_support.h"

#include <fstream>

namespace selvano::test {
namespace {

class RawImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LibRaw::IsAvailable()); }
    TempDir dir_;
};

TEST_F(RawImport, PortraitDngLoadsUprightWithItsFacts) {
    DngSpec spec;
    spec.Orientation = 6;
    WriteDng(dir_ / "portrait.dng", spec);
    const std::string path = (dir_ / "portrait.dng").string();
    const ImportResult r = Importer::Load(path);
    EXPECT_EQ(r.Format, SourceFormat::Raw);
    EXPECT_EQ(r.Image.BitDepth(), 16);
    EXPECT_EQ(r.Image.Width(), 24);
    EXPECT_EQ(r.Image.Height(), 32);
    EXPECT_EQ(r.OriginalWidth, 48);
    EXPECT_EQ(r.OriginalHeight, 64);
    EXPECT_EQ(r.ExifOrientation, 6);
    EXPECT_TRUE(r.HalfSize);
    ASSERT_NE(r.Raw, nullptr);
    EXPECT_EQ(r.Raw->Flip, 6);
    ASSERT_NE(r.RawRender, nullptr);
    EXPECT_EQ(*r.RawRender, (RawRenderInfo{0, "selvano-base", false}));
    EXPECT_EQ(r.Sha256, Importer::Sha256(path));
    EXPECT_EQ(r.FileSize, static_cast<std::int64_t>(fs::file_size(path)));
    EXPECT_EQ(r.Path, path);
}

TEST_F(RawImport, OptionsSwitchHalfSizeAndRendering) {
    WriteDng(dir_ / "o.dng", {});
    const std::string path = (dir_ / "o.dng").string();
    ImportOptions flat;
    flat.RawRender = false;
    const ImportResult plain = Importer::Load(path, flat);
    EXPECT_EQ(plain.RawRender, nullptr);

    ImportOptions full;
    full.RawHalfSize = false;
    const ImportResult big = Importer::Load(path, full);
    EXPECT_FALSE(big.HalfSize);
    EXPECT_EQ(big.Image.Width(), 64);
    EXPECT_EQ(big.OriginalWidth, 64);

    // The rendering is the raw decode through the base curve.
    const ImportResult rendered = Importer::Load(path);
    auto expected = PixelVector<std::uint16_t>(plain.Image.Rgb16().begin(), plain.Image.Rgb16().end());
    RawRender::Apply(expected, plain.Image.Width(), plain.Image.Height(), std::nullopt, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rendered.Image.Rgb16().begin()));
}

TEST_F(RawImport, DngRenderingTagsReachTheRender) {
    DngSpec spec;
    spec.BaselineExposure = {{1, 1}};
    spec.ToneCurve = {0, 0, 0.5f, 0.75f, 1, 1};
    WriteDng(dir_ / "tags.dng", spec);
    const ImportResult r = Importer::Load((dir_ / "tags.dng").string());
    ASSERT_NE(r.RawRender, nullptr);
    EXPECT_EQ(*r.RawRender, (RawRenderInfo{1.0, "dng-profile", false}));

    // LibRaw knows a DNG by its content, the tag reader only by its name.
    fs::copy_file(dir_ / "tags.dng", dir_ / "tags.nef");
    const ImportResult renamed = Importer::Load((dir_ / "tags.nef").string());
    ASSERT_NE(renamed.RawRender, nullptr);
    EXPECT_EQ(*renamed.RawRender, (RawRenderInfo{0, "selvano-base", false}));
}

TEST_F(RawImport, SharedMockDngDecodes) {
    const fs::path p = SharedRaw("oh_test_dng_mock.dng");
    if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
    const ImportResult r = Importer::Load(p.string());
    EXPECT_EQ(r.Image.BitDepth(), 16);
    EXPECT_GT(r.Image.Width(), 0);
    ASSERT_NE(r.Raw, nullptr);
    EXPECT_EQ(r.Raw->Make, "FakeCamera");
}

// Real maker headers with the image data stripped: facts and capture times
// come out, previews appear or are none, and nothing crashes.
struct StrippedFile {
    const char* Name;
    const char* Make;
    const char* Taken;  // in UTC; null when not checked
};

constexpr StrippedFile kStripped[] = {
    {"exiftool_Nikon.nef", "Nikon", "2004-06-09T16:02:35+00:00"},
    {"exiftool_CanonRaw.cr3", "Canon", nullptr},
    {"exiftool_CanonRaw.crw", "Canon", nullptr},
    {"exiftool_FujiFilm.raf", "Fujifilm", nullptr},
    {"exiftool_Panasonic.rw2", "Panasonic", nullptr},
    {"exiftool_PhaseOne.iiq", "Leaf", nullptr},
    {"exiftool_DNG.dng", "Canon", nullptr},
    // Recorded at -05:00 with a tenth of a second, which LibRaw's own time
    // drops (it read 14:24:45 as the local wall clock).
    {"exiv2_IMG_1361.dng", "Apple", "2020-12-29T14:24:45.7-05:00"},
    {"exiv2_canon-powershot-s40.crw", "Canon", nullptr},
};

// Decodes one stripped file: LibRaw either reports the missing data, which
// the binding turns into its message, or (for some makers) decodes what is
// there; never another kind of failure.
void ExpectCleanDecode(const fs::path& p, const std::string& name) {
    try {
        const ImportResult r = Importer::Load(p.string());
        EXPECT_EQ(r.Image.BitDepth(), 16) << name;
    } catch (const InvalidDataError& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("RAW çözülemedi (", 0), 0u) << name << ": " << m;
        EXPECT_TRUE(m.ends_with("): " + name)) << m;
    }
}

TEST_F(RawImport, StrippedMakerFiles) {
    const ScopedZone zone("UTC0");
    for (const StrippedFile& c : kStripped) {
        const fs::path p = SharedRaw(c.Name);
        if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
        const RawInfo info = LibRaw::ReadInfo(p.string());
        EXPECT_EQ(info.Make, c.Make) << c.Name;
        const auto taken = ExifReader::CaptureTime(p.string());
        ASSERT_TRUE(taken) << c.Name;
        EXPECT_EQ(taken, info.Taken) << c.Name;
        if (c.Taken) {
            EXPECT_EQ(taken->ToIso(), c.Taken) << c.Name;
        }
        (void)Importer::LoadRawPreview(p.string(), 1600, 0.5);
    }
    // These fail early in LibRaw's unpacking; the ones it decodes anyway
    // take seconds and run in the slow set.
    for (const char* name : {"exiftool_CanonRaw.crw", "exiftool_FujiFilm.raf", "exiftool_PhaseOne.iiq",
                             "exiv2_canon-powershot-s40.crw"}) {
        const fs::path p = SharedRaw(name);
        if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
        ExpectCleanDecode(p, name);
    }
    // Files LibRaw does not take at all fail at the open.
    for (const char* name : {"exiftool_CanonRaw.cr2", "exiftool_SigmaDP2.x3f", "exiv2_Canon-R6-pruned.CR3"}) {
        const fs::path p = SharedRaw(name);
        if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
        try {
            Importer::Load(p.string());
            ADD_FAILURE() << name;
        } catch (const InvalidDataError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("RAW açılamadı (", 0), 0u) << e.what();
        }
        EXPECT_FALSE(Importer::LoadRawPreview(p.string(), 1600, 0.5)) << name;
        EXPECT_FALSE(ExifReader::CaptureTime(p.string())) << name;
    }
}

// A raw file and a JPEG of one moment give the same instant whatever this
// computer's zone: the recorded offset counts where there is one, else both
// read the wall clock in the local zone.
TEST_F(RawImport, CaptureTimeMatchesTheJpegPathInAnyZone) {
    struct Case {
        const char* Name;
        std::optional<std::string> Offset;
    };
    const Case cases[] = {{"recorded offset", "+05:30"}, {"recorded UTC", "+00:00"}, {"no offset", std::nullopt}};
    for (const Case& c : cases) {
        DngSpec spec;
        spec.DateTimeOriginal = "2024:05:17 14:03:09";
        spec.OffsetTimeOriginal = c.Offset;
        spec.PreviewJpeg = FlatJpeg(40, 30, 30, 200, 90);
        spec.PreviewWidth = 40;
        spec.PreviewHeight = 30;
        const std::string raw = (dir_ / "t.dng").string();
        WriteDng(raw, spec);
        ExifSpec exif;
        exif.dateTimeOriginal = spec.DateTimeOriginal;
        exif.offsetTime = c.Offset;
        const std::string jpeg = (dir_ / "t.jpg").string();
        {
            const Bytes j = WithSegments(EncodeJpeg(Quadrants(16, 16)), {ExifApp1(exif)});
            std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(j.data()),
                                                        static_cast<std::streamsize>(j.size()));
        }
        for (const char* tz : {"UTC0", "<+03>-3", "<-07>7"}) {
            SCOPED_TRACE(std::string(c.Name) + " in " + tz);
            const ScopedZone zone(tz);
            const auto want = ExifReader::CaptureTime(jpeg);
            ASSERT_TRUE(want);
            EXPECT_EQ(ExifReader::CaptureTime(raw), want);
            const ImportResult r = Importer::Load(raw);
            ASSERT_NE(r.Raw, nullptr);
            EXPECT_EQ(r.Raw->Taken, want);
            const auto preview = Importer::LoadRawPreview(raw, 1600, 0.5);
            ASSERT_TRUE(preview);
            EXPECT_EQ(preview->Raw->Taken, want);
        }
    }
}

// Bytes this process has read through read calls so far.
std::uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The hash, the size, the rendering tags and the pixels come from one read
// of the file.
TEST_F(RawImport, FileIsReadOnce) {
    DngSpec spec;
    spec.Width = 1024;
    spec.Height = 768;
    spec.BaselineExposure = {{1, 2}};
    WriteDng(dir_ / "once.dng", spec);
    const std::string path = (dir_ / "once.dng").string();
    const auto size = fs::file_size(path);
    const std::uint64_t before = BytesRead();
    const ImportResult r = Importer::Load(path);
    const std::uint64_t read = BytesRead() - before;
    EXPECT_GE(read, size);
    EXPECT_LT(read, size + size / 10) << "read " << read << " bytes of a " << size << "-byte file";
    EXPECT_EQ(r.Sha256, Importer::Sha256(path));
    EXPECT_EQ(r.FileSize, static_cast<std::int64_t>(size));
    ASSERT_NE(r.RawRender, nullptr);
    EXPECT_EQ(r.RawRender->ExposureEv, 0.5);
    EXPECT_EQ(r.Image.Width(), 512);
}

// A FIFO named like a raw file is refused at once: the open does not wait
// for a writer.
TEST_F(RawImport, FifoIsRefusedAtOnce) {
    const std::string path = (dir_ / "pipe.nef").string();
    const auto [quick, outcome] = CallBesideFifo(path, [&path] {
        std::string text;
        try {
            Importer::Load(path);
            text = "loaded";
        } catch (const InvalidDataError& e) {
            text = e.what();
        }
        if (Importer::LoadRawPreview(path, 1600, 0.5)) text += "; previewed";
        if (ExifReader::CaptureTime(path)) text += "; timed";
        return text;
    });
    EXPECT_TRUE(quick) << "the import waited on the FIFO";
    EXPECT_EQ(outcome, "RAW açılamadı (Input/output error): pipe.nef");
}

TEST(RawImportSlow, StrippedMakerFilesDecodeCleanly) {
    ASSERT_TRUE(LibRaw::IsAvailable());
    for (const StrippedFile& c : kStripped) {
        const fs::path p = SharedRaw(c.Name);
        if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
        ExpectCleanDecode(p, c.Name);
    }
}

TEST_F(RawImport, PreviewFromTheEmbeddedJpeg) {
    DngSpec spec;
    spec.Orientation = 6;
    spec.PreviewJpeg = FlatJpeg(40, 30, 30, 200, 90);
    spec.PreviewWidth = 40;
    spec.PreviewHeight = 30;
    WriteDng(dir_ / "pv.dng", spec);
    const auto p = Importer::LoadRawPreview((dir_ / "pv.dng").string(), 1600, 0.5);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->EmbeddedWidth, 40);
    EXPECT_EQ(p->EmbeddedHeight, 30);
    EXPECT_TRUE(p->ScoreCapable) << "40 >= 64 * 0.5";
    EXPECT_EQ(p->ExifOrientation, 6);
    EXPECT_LT(p->Image.Width(), p->Image.Height()) << "turned upright";
    ASSERT_NE(p->Raw, nullptr);
    EXPECT_EQ(p->Raw->Make, "Selvano");
    const auto px = p->Image.Rgba8();
    EXPECT_NEAR(px[1], 200, 6);

    WriteDng(dir_ / "none.dng", {});
    EXPECT_FALSE(Importer::LoadRawPreview((dir_ / "none.dng").string(), 1600, 0.5));
    EXPECT_FALSE(Importer::LoadRawPreview((dir_ / "missing.dng").string(), 1600, 0.5));
}

}  // namespace
}  // namespace selvano::test
