/*
 * Builds small JPEG and TIFF blocks in memory and checks which capture time and orientation are
 * read from them. Most tests splice Exif segments into one encoded image, parse it and compare the
 * ISO text, so local time, fraction and offset are checked together. Tests whose expected text
 * takes its offset from the local zone must hold a FixedZone, or the result would depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/import/exif_reader.h"
#include "core/import/orientation.h"
#include "import_test_support.h"
#include "zone_support.h"

namespace selvano {
namespace {

using test::Bytes;
using test::ExifSpec;

// UTC+3 without daylight saving.
class FixedZone : public test::ScopedZone {
public:
    // POSIX zone strings count the hours to add to local time to reach UTC, so -3 means three
    // hours ahead of it.
    FixedZone() : ScopedZone("<+03>-3") {}
};

Bytes JpegWith(const std::vector<Bytes>& segments) {
    // Encoded once and reused; each call gets its own spliced result, so callers may alter what
    // they receive.
    static const Bytes base = test::EncodeJpegOriented(test::Quadrants(16, 16), std::optional<int>{});
    return test::WithSegments(base, segments);
}

std::optional<DateTimeOffset> Parse(const Bytes& jpeg) { return ExifReader::ParseJpeg(jpeg.data(), jpeg.size()); }

// An absent time becomes "none", which lets tables hold successes and rejections in one column.
std::string Iso(const std::optional<DateTimeOffset>& t) { return t ? t->ToIso() : "none"; }

TEST(ExifCaptureTime, DateFractionAndOffsetRules) {
    FixedZone zone;
    struct Case {
        const char* name;
        ExifSpec spec;
        const char* want;
    };
    auto spec = [](std::optional<std::string> date, std::optional<std::string> sub = {},
                   std::optional<std::string> off = {}, bool be = false) {
        ExifSpec s;
        s.bigEndian = be;
        s.dateTimeOriginal = std::move(date);
        s.subSec = std::move(sub);
        s.offsetTime = std::move(off);
        return s;
    };
    // Fractions are decimal places, so "250" prints as .25 and "05" as .05. The offset "03:00"
    // lacks a sign and is ignored, leaving the local zone.
    const Case cases[] = {
        {"fraction 250, local zone", spec("2024:05:17 14:03:09", "250"), "2024-05-17T14:03:09.25+03:00"},
        {"big-endian block", spec("2024:05:17 14:03:09", "250", {}, true), "2024-05-17T14:03:09.25+03:00"},
        {"whole seconds", spec("2024:05:17 14:03:09"), "2024-05-17T14:03:09+03:00"},
        {"fraction 05", spec("2024:05:17 14:03:09", "05"), "2024-05-17T14:03:09.05+03:00"},
        {"fraction with blanks", spec("2024:05:17 14:03:09", " 7  "), "2024-05-17T14:03:09.07+03:00"},  // the leading blank counts as a digit place
        {"fraction not a number", spec("2024:05:17 14:03:09", "ab"), "2024-05-17T14:03:09+03:00"},
        {"recorded offset wins", spec("2024:05:17 14:03:09", {}, "-05:30"), "2024-05-17T14:03:09-05:30"},
        {"recorded offset UTC", spec("2024:05:17 14:03:09", {}, "+00:00"), "2024-05-17T14:03:09+00:00"},
        {"bad offset falls back", spec("2024:05:17 14:03:09", {}, "03:00"), "2024-05-17T14:03:09+03:00"},
        {"trailing blanks trimmed", spec("2024:05:17 14:03:09  "), "2024-05-17T14:03:09+03:00"},
        {"hyphens", spec("2024-05-17 14:03:09"), "none"},
        {"no such day", spec("2024:02:30 14:03:09"), "none"},
        {"blank date of a camera without clock", spec("    :  :     :  :  "), "none"},
        {"no date", spec({}), "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(Iso(Parse(JpegWith({test::ExifApp1(c.spec)}))), c.want) << c.name;
}

TEST(ExifCaptureTime, InstantIsTheSameWhateverTheZoneWithRecordedOffset) {
    ExifSpec s;
    s.dateTimeOriginal = "2024:05:17 14:03:09";
    s.offsetTime = "+02:00";
    const auto t = Parse(JpegWith({test::ExifApp1(s)}));
    ASSERT_TRUE(t);
    using namespace std::chrono;
    // No FixedZone is needed here: 14:03:09 at +02:00 is 12:03:09 UTC wherever the test runs.
    EXPECT_EQ(t->Utc, sys_days(year(2024) / 5 / 17) + hours(12) + minutes(3) + seconds(9));
}

TEST(ExifCaptureTime, SegmentWalk) {
    FixedZone zone;
    ExifSpec dated;
    dated.dateTimeOriginal = "2020:01:02 03:04:05";
    const Bytes exif = test::ExifApp1(dated);
    const Bytes xmp = test::App1("http://ns.adobe.com/xap/1.0/\0", Bytes(40, 'x'));
    // The length field counts its own two bytes, so 4 means two bytes of payload.
    const Bytes app0 = {0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};

    EXPECT_EQ(Iso(Parse(JpegWith({app0, xmp, exif}))), "2020-01-02T03:04:05+03:00") << "XMP before Exif";

    // The first segment starts with 0x00 where a marker needs 0xFF. The walk has to give up there,
    // not search ahead to the valid Exif segment behind it.
    Bytes broken = JpegWith({Bytes{0x00, 0x11, 0x22, 0x33}, exif});
    EXPECT_FALSE(Parse(broken)) << "no marker after start of image";

    Bytes afterScan = JpegWith({});
    // The last two bytes are the end-of-image marker, so this places the segment behind the
    // compressed scan data.
    afterScan.insert(afterScan.end() - 2, exif.begin(), exif.end());
    EXPECT_FALSE(Parse(afterScan)) << "Exif only after the start of scan";

    Bytes cutSegment = JpegWith({exif});
    // Keeps the 2-byte start marker and all but the last 3 bytes of the segment, whose stated
    // length then runs past the end.
    cutSegment.resize(2 + exif.size() - 3);
    EXPECT_FALSE(Parse(cutSegment)) << "segment past the data";

    // Offset 0 points back at the block's own header, and 100000 lies beyond anything a JPEG
    // segment can hold, as its length field has 16 bits.
    for (std::uint32_t pointer : {0u, 100000u}) {
        ExifSpec s = dated;
        s.exifPointerOverride = pointer;
        EXPECT_FALSE(Parse(JpegWith({test::ExifApp1(s)}))) << "pointer " << pointer;
    }
    EXPECT_FALSE(ExifReader::ParseJpeg(Bytes{0xFF, 0xD8, 0xFF}.data(), 3));
    // Seven bytes, one short of a complete TIFF header.
    EXPECT_FALSE(ExifReader::ParseTiff(Bytes{'I', 'I', 42, 0, 8, 0, 0}));
}

TEST(ExifCaptureTime, FilesByKind) {
    FixedZone zone;
    test::ScratchDir dir;
    ExifSpec s;
    s.dateTimeOriginal = "2020:01:02 03:04:05";
    const Bytes dated = JpegWith({test::ExifApp1(s)});
    // The upper-case extension and the non-ASCII file name must both be accepted.
    EXPECT_EQ(Iso(ExifReader::CaptureTime(dir.Write("çekim.JPG", dated))), "2020-01-02T03:04:05+03:00");
    // The same bytes under other names are not read at all.
    for (const char* name : {"x.png", "x.heic", "x.tif", "x.webp", "x.nef"})
        EXPECT_FALSE(ExifReader::CaptureTime(dir.Write(name, dated))) << name;
    EXPECT_FALSE(ExifReader::CaptureTime(dir.Path("missing.jpg")));
    EXPECT_FALSE(ExifReader::CaptureTime(dir.Path("")));

    // Only the first 256 KiB are read: an Exif segment behind five large
    // segments is found in memory but not in the file.
    std::vector<Bytes> segs(5, test::App1("pad", Bytes(60000, 0)));
    segs.push_back(test::ExifApp1(s));
    const Bytes far = JpegWith(segs);
    EXPECT_TRUE(Parse(far));
    EXPECT_FALSE(ExifReader::CaptureTime(dir.Write("far.jpg", far)));
}

TEST(ExifCaptureTime, CameraSamples) {
    FixedZone zone;
    const std::string root = std::string(SELVANO_SHARED_DATA) + "/exif/";
    // The sample folder is optional, so its absence skips the test instead of failing it.
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "shared samples absent: " << root;
    EXPECT_EQ(Iso(ExifReader::CaptureTime(root + "exifsamples_canon_hdr_YES.jpg")), "2015-02-09T22:48:10+03:00");
    EXPECT_EQ(Iso(ExifReader::CaptureTime(root + "exifsamples_gps_DSCN0010.jpg")), "2008-10-22T16:28:39+03:00");
    EXPECT_FALSE(ExifReader::CaptureTime(root + "exifsamples_orientation_portrait_6.jpg"));
    const Bytes canon = test::ReadFile(root + "exifsamples_canon_hdr_YES.jpg");
    EXPECT_EQ(Orientation::FromJpeg(canon), 6);
}

TEST(ExifOrientationTag, OutOfRangeAndMissingCountAsUpright) {
    // Valid orientations run from 1 to 8, so 0 and 9 sit just outside each end.
    for (int o : {0, 9, 300}) {
        ExifSpec s;
        s.orientation = o;
        EXPECT_EQ(Orientation::FromTiff(test::BuildTiffBlock(s)), 1) << o;
    }
    ExifSpec be;
    be.bigEndian = true;
    be.orientation = 7;
    // Read in the wrong byte order, 7 would become 1792 and fall back to 1, so getting 7 shows
    // that the order mark is honoured.
    EXPECT_EQ(Orientation::FromTiff(test::BuildTiffBlock(be)), 7);
    EXPECT_EQ(Orientation::FromTiff(test::BuildTiffBlock({})), 1);
    EXPECT_EQ(Orientation::FromJpeg(Bytes{0xFF, 0xD8}), 1);
}

}  // namespace
}  // namespace selvano
