// Runs without a usable shim (see CMakeLists.txt): raw files are refused with
// the exact message, everything else keeps working.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/import/exif_reader.h"
#include "core/import/importer.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_native.h"
#include "tests/import/raw_test_support.h"

namespace selvano::test {
namespace {

// Both files are written before any check, so the refusals below concern a file that exists and
// not a missing path.
TEST(RawWithoutShim, RawFilesAreRefusedAndJpegStillLoads) {
    TempDir dir;
    WriteDng(dir / "a.dng", {});
    const std::vector<std::uint8_t> jpeg = FlatJpeg(24, 16, 10, 200, 30);
    {
        std::ofstream f(dir / "b.jpg", std::ios::binary);
        f.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }

    // Asked twice in a row, so that a failed lookup has to give the same answer on the second
    // call.
    EXPECT_FALSE(LibRaw::IsAvailable());
    EXPECT_FALSE(LibRaw::IsAvailable()) << "the answer is kept";
    EXPECT_EQ(LibRaw::Version(), "unavailable");

    // FAIL covers a load that returns normally, and an exception of another type escapes the catch
    // and fails the test too.
    try {
        Importer::Load((dir / "a.dng").string());
        FAIL() << "raw load must be refused";
    } catch (const PlatformNotSupportedError& e) {
        EXPECT_STREQ(e.what(), "RAW desteği yok: selvano_raw/libraw yerel kütüphanesi bulunamadı");
    }
    // Unlike the full load, the preview and the capture time must not throw here: they report the
    // lack as an empty result.
    EXPECT_FALSE(Importer::LoadRawPreview((dir / "a.dng").string(), 1600, 0.5));
    EXPECT_FALSE(ExifReader::CaptureTime((dir / "a.dng").string()));

    const ImportResult r = Importer::Load((dir / "b.jpg").string());
    EXPECT_EQ(r.Format, SourceFormat::Jpeg);
    EXPECT_EQ(r.Image.Width(), 24);
    EXPECT_EQ(r.Image.BitDepth(), 8);
    EXPECT_EQ(r.Raw, nullptr);
}

TEST(RawWithoutShim, HeicMessageDoesNotDependOnTheShim) {
    try {
        // No file exists at this path, so the refusal has to come from the name and not from the
        // contents.
        Importer::Load("/nonexistent/x.heic");
        FAIL();
    } catch (const PlatformNotSupportedError& e) {
        EXPECT_STREQ(e.what(), Importer::kHeicMessage);
    }
}

}  // namespace
}  // namespace selvano::test
