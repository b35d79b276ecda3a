/*
 * Builds TIFF and DNG images in memory and checks what DngTags and GainTableMap take from them.
 * The in-memory cases describe a file with a DngSpec or with hand-made IFDs and pass the writer's
 * bytes to DngTags::ReadBuffer, while the file name and shared sample cases go through
 * DngTags::Read. GainTableBytes turns a GainTableSpec into the tag's value, which the later tests
 * give straight to GainTableMap::Parse without a TIFF around it. A parent IFD stores the offsets
 * of its sub-IFDs, so the sub-IFDs are written first and SetFirstIfd comes last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/import/dng_tags.h"
#include "tests/import/raw_test_support.h"

namespace selvano::test {
namespace {

std::optional<DngRenderTags> ReadBytes(const TiffWriter& t) { return DngTags::ReadBuffer(t.Bytes()); }

// IFD0 with the given tags and one sub-IFD with others.
TiffWriter TwoLevels(const std::vector<TiffTag>& ifd0, const std::vector<TiffTag>& sub, bool big = false) {
    TiffWriter t(big);
    std::vector<TiffTag> subTags = sub;
    // Tag 254 (NewSubfileType) with value 0 marks a full-size image. It also keeps the sub-IFD
    // from having no entries when sub is empty, since an entry count of 0 is a malformed case of
    // its own.
    subTags.push_back(t.Long(254, {0}));
    const std::uint32_t subIfd = t.Ifd(subTags);
    std::vector<TiffTag> top = ifd0;
    // Tag 330 (SubIFDs) holds the sub-IFD's offset, known only once that IFD has been written.
    top.push_back(t.Long(330, {subIfd}));
    t.SetFirstIfd(t.Ifd(top));
    return t;
}

TEST(DngTagsRead, OnlyNamesEndingInDngAreOpened) {
    TempDir dir;
    DngSpec spec;
    // A file needs at least one accepted tag to give a result, so the exposure makes sure that a
    // refusal below comes from the name.
    spec.BaselineExposure = {{1, 2}};
    const TiffWriter t = BuildDng(spec);
    for (const char* name : {"upper.DNG", "mixed.DnG", "lower.dng"}) {
        t.Save(dir / name);
        ASSERT_TRUE(DngTags::Read((dir / name).string())) << name;
    }
    // The same bytes that were read above. The last extension counts, and a bare "dng" without a
    // dot is not one.
    for (const char* name : {"a.dng.bak", "a.nef", "dng"}) {
        t.Save(dir / name);
        EXPECT_FALSE(DngTags::Read((dir / name).string())) << name;
    }
    EXPECT_FALSE(DngTags::Read((dir / "missing.dng").string()));
    EXPECT_FALSE(DngTags::Read(dir.Path().string() + "/.dng")) << "a folder is not read";
}

TEST(DngTagsRead, ExposuresAddUpAndTheSubIfdWins) {
    DngSpec spec;
    spec.BaselineExposure = {{1, 2}};
    spec.BaselineExposureOffset = {{-1, 4}};
    for (bool big : {false, true}) {
        spec.BigEndian = big;
        const auto tags = ReadBytes(BuildDng(spec));
        ASSERT_TRUE(tags) << big;
        // 1/2 + (-1/4) = 0.25, in both byte orders.
        EXPECT_DOUBLE_EQ(tags->TotalExposure(), 0.25);
        EXPECT_FALSE(tags->ToneCurve);
        EXPECT_FALSE(tags->GainMap);
    }

    TiffWriter w;
    const auto both = ReadBytes(TwoLevels({w.Rational(50730, kSRational, 1, 2)}, {w.Rational(50730, kSRational, 1, 1)}));
    ASSERT_TRUE(both);
    // The sub-IFD's 1/1 replaces the 1/2 of IFD0. The two are not added, which would give 1.5.
    EXPECT_DOUBLE_EQ(both->BaselineExposure, 1.0);
}

TEST(DngTagsRead, ExposureNeedsASignedRationalWithADenominator) {
    TiffWriter w;
    // The refused exposure is the one rendering tag in the file, so nothing is left to return and
    // the whole result is empty.
    EXPECT_FALSE(ReadBytes(TwoLevels({w.Rational(50730, kRational, 1, 2)}, {}))) << "unsigned rational";
    EXPECT_FALSE(ReadBytes(TwoLevels({w.Rational(50730, kSRational, 1, 0)}, {}))) << "zero denominator";
    // The offset tag 51109 is enough for a result without tag 50730, and its sign is kept: -3 / 2
    // = -1.5.
    const auto neg = ReadBytes(TwoLevels({w.Rational(51109, kSRational, -3, 2)}, {}));
    ASSERT_TRUE(neg);
    EXPECT_DOUBLE_EQ(neg->BaselineExposureOffset, -1.5);
}

TEST(DngTagsRead, ToneCurveKeptOnlyWhenValid) {
    struct Case {
        const char* Name;
        std::vector<float> Curve;
        bool Kept;
    };
    // Curves are flat lists of x, y pairs. "x not rising" has the x values 0, 0.5, 0.5, 1, so a
    // repeated x is refused as well as a falling one. "two values" is a single point, too few for
    // a curve.
    const Case cases[] = {
        {"valid", {0, 0, 0.5f, 0.6f, 1, 1}, true},
        {"x not rising", {0, 0, 0.5f, 0.6f, 0.5f, 0.7f, 1, 1}, false},
        {"first x above 0.001", {0.01f, 0, 1, 1}, false},
        {"last x below 0.999", {0, 0, 0.998f, 1}, false},
        {"y falls", {0, 0.5f, 1, 0.4f}, false},
        {"odd count", {0, 0, 0.5f, 0.5f, 1}, false},
        {"two values", {0, 1}, false},
    };
    for (const Case& c : cases) {
        DngSpec spec;
        spec.BaselineExposure = {{1, 2}};  // so that a refused curve still gives tags
        spec.ToneCurve = c.Curve;
        const auto tags = ReadBytes(BuildDng(spec));
        ASSERT_TRUE(tags) << c.Name;
        EXPECT_EQ(tags->ToneCurve.has_value(), c.Kept) << c.Name;
        if (c.Kept) { EXPECT_EQ(*tags->ToneCurve, c.Curve); }
        // ValidCurve on the bare list has to agree with what the file reader kept.
        EXPECT_EQ(DngTags::ValidCurve(c.Curve), c.Kept) << c.Name;
    }
    EXPECT_FALSE(DngTags::ValidCurve(std::nullopt));
}

TEST(DngTagsRead, GainTableMapFromTheFile) {
    GainTableSpec g;
    g.PointsV = 2;
    g.PointsH = 3;
    g.TablePoints = 2;
    // 2 rows * 3 columns * 2 input points = 12 values.
    g.Table = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    DngSpec spec;
    spec.GainTable = GainTableBytes(g);
    spec.TagsInRaw = true;
    const auto tags = ReadBytes(BuildDng(spec));
    ASSERT_TRUE(tags);
    ASSERT_TRUE(tags->GainMap);
    EXPECT_EQ(tags->GainMap->PointsV, 2);
    EXPECT_EQ(tags->GainMap->PointsH, 3);
    EXPECT_EQ(tags->GainMap->Table, g.Table);
    EXPECT_FLOAT_EQ(tags->GainMap->Weights[1], 0.5f);
    // No exposure tag was written: the gain map alone is enough for a result, and the exposure
    // stays at 0.
    EXPECT_EQ(tags->TotalExposure(), 0.0);
}

// Unlike the exposure, where a sub-IFD replaces the value of IFD0, a gain map once accepted is
// kept and later ones are ignored.
TEST(DngTagsRead, FirstAcceptedGainMapWins) {
    GainTableSpec bad;
    // Interpolation needs two input points, so a table with one is refused.
    bad.TablePoints = 1;
    GainTableSpec first;
    first.Table = {2, 2, 2, 2, 2, 2, 2, 2};
    GainTableSpec second;
    second.Table = {3, 3, 3, 3, 3, 3, 3, 3};
    TiffWriter t;
    const std::uint32_t sub1 = t.Ifd({t.Bytes(52525, kUndefined, GainTableBytes(first))});
    const std::uint32_t sub2 = t.Ifd({t.Bytes(52525, kUndefined, GainTableBytes(second))});
    t.SetFirstIfd(t.Ifd({t.Bytes(52525, kUndefined, GainTableBytes(bad)), t.Long(330, {sub1, sub2})}));
    const auto tags = ReadBytes(t);
    ASSERT_TRUE(tags);
    ASSERT_TRUE(tags->GainMap);
    EXPECT_EQ(tags->GainMap->Table, first.Table) << "a rejected table leaves the slot open";
}

// Broken and hostile files: none or a partial result, never a crash or a
// read outside the bytes (the sanitizer build checks the latter).
TEST(DngTagsRead, MalformedFiles) {
    auto withHeader = [](std::vector<std::uint8_t> bytes) { return DngTags::ReadBuffer(bytes); };
    EXPECT_FALSE(withHeader({})) << "empty";
    EXPECT_FALSE(withHeader({'I', 'I', 42, 0, 8})) << "short header";
    EXPECT_FALSE(withHeader({'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0})) << "neither II nor MM";
    EXPECT_FALSE(withHeader({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F})) << "IFD beyond the end";
    // Five entries of 12 bytes need 60 bytes, but 2 follow the count.
    EXPECT_FALSE(withHeader({'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0, 1, 2})) << "entries run past the end";

    {
        TiffWriter t;
        TiffTag curve = t.Floats(50940, {0, 0, 1, 1});
        // The four floats take 16 bytes, so their end at 0xFFFFFF10 still fits in 32 bits: the
        // range is plainly past the end, without a wrap-around.
        curve.ForcedOffset = 0xFFFFFF00u;
        t.SetFirstIfd(t.Ifd({t.Rational(50730, kSRational, 1, 1), curve}));
        EXPECT_FALSE(ReadBytes(t)) << "a tone curve outside the file ends the reading";
    }
    {
        TiffWriter t;
        TiffTag gain = t.Bytes(52525, kUndefined, GainTableBytes({}));
        gain.ForcedOffset = 0xFFFFFF00u;
        // The valid exposure beside the bad value shows whether one bad tag costs the others. It
        // does for the tone curve above, but not for the gain map here.
        t.SetFirstIfd(t.Ifd({t.Rational(50730, kSRational, 1, 1), gain}));
        const auto tags = ReadBytes(t);
        ASSERT_TRUE(tags) << "other values outside the file are skipped";
        EXPECT_FALSE(tags->GainMap);
        EXPECT_DOUBLE_EQ(tags->BaselineExposure, 1.0);
    }
    {
        TiffWriter t;
        TiffTag huge = t.Floats(50940, {0, 0, 1, 1});
        // 0x40000000 * 4 bytes is exactly 2^32, which becomes 0 in 32-bit arithmetic, so the size
        // has to be worked out in a wider type.
        huge.Count = 0x40000000u;  // 4 GiB of floats
        // Offset 8 lies inside the file, which leaves the size as the reason for the refusal.
        huge.ForcedOffset = 8;
        t.SetFirstIfd(t.Ifd({t.Rational(50730, kSRational, 1, 1), huge}));
        const auto tags = ReadBytes(t);
        ASSERT_TRUE(tags) << "an oversized value is skipped";
        EXPECT_FALSE(tags->ToneCurve);
    }
    {
        // Sub-IFDs pointing back at IFD0, at 0 and past the end: read once
        // or skipped, no loop.
        TiffWriter t;
        // IFD0 follows the values of its two entries (8 and 12 bytes).
        const std::uint32_t ifd0At = static_cast<std::uint32_t>(t.Bytes().size()) + 20;
        const std::uint32_t at = t.Ifd({t.Rational(50730, kSRational, 1, 4), t.Long(330, {ifd0At, 0, 0xFFFFFFF0u})});
        // The offset was worked out before the IFD was written. If the writer's layout changes,
        // this stops the test, as the first sub-IFD offset would no longer point back at IFD0.
        ASSERT_EQ(at, ifd0At);
        t.SetFirstIfd(at);
        const auto tags = ReadBytes(t);
        ASSERT_TRUE(tags);
        EXPECT_DOUBLE_EQ(tags->BaselineExposure, 0.25);
    }
    {
        // A sub-IFD at the header's byte 4: its entries run past the end.
        TiffWriter t;
        // The entry count is then read from the low half of the IFD0 offset, a small number above
        // 0. Unlike an offset past the end, which is skipped, this ends the reading and the valid
        // exposure is lost too.
        t.SetFirstIfd(t.Ifd({t.Rational(50730, kSRational, 1, 4), t.Long(330, {4})}));
        EXPECT_FALSE(ReadBytes(t));
    }
    {
        // Entry count 0 and above 4096: the IFD is skipped.
        for (std::uint16_t count : {std::uint16_t{0}, std::uint16_t{4097}}) {
            std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0,
                                           static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
            // 4100 entries' worth of zeros is more than 4097 entries need, so the larger count
            // does not run past the end of the buffer.
            b.resize(b.size() + 12 * 4100, 0);
            EXPECT_FALSE(DngTags::ReadBuffer(b)) << count;
        }
    }
}

TEST(DngTagsRead, SharedDngFilesReadWithoutFailing) {
    for (const char* name : {"exiftool_DNG.dng", "exiv2_IMG_1361.dng", "oh_test_dng_mock.dng",
                             "oh_test_dng_readmetadata001.dng"}) {
        const fs::path p = SharedRaw(name);
        if (p.empty()) GTEST_SKIP() << "shared raw samples not present";
        const auto tags = DngTags::Read(p.string());
        // A sample may have no rendering tags or no curve. What must hold is that a curve which
        // was kept is a valid one.
        if (tags && tags->ToneCurve) { EXPECT_TRUE(DngTags::ValidCurve(tags->ToneCurve)) << name; }
    }
}

TEST(GainTableMapParse, RefusesOutOfRangeTables) {
    struct Case {
        const char* Name;
        GainTableSpec Spec;
        int Trim;  // bytes cut from the end
    };
    auto with = [](auto change) {
        GainTableSpec s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no rows", with([](GainTableSpec& s) { s.PointsV = 0; }), 0},
        {"4097 columns", with([](GainTableSpec& s) { s.PointsH = 4097; s.Table = {1, 1}; }), 0},
        {"one input point", with([](GainTableSpec& s) { s.TablePoints = 1; }), 0},
        {"4097 input points", with([](GainTableSpec& s) { s.TablePoints = 4097; s.Table = {1, 1}; }), 0},
        {"zero spacing", with([](GainTableSpec& s) { s.SpacingV = 0; }), 0},
        {"NaN spacing", with([](GainTableSpec& s) { s.SpacingH = std::nan(""); }), 0},
        {"table short by one value", GainTableSpec{}, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = GainTableBytes(c.Spec);
        // The table holds 4-byte floats, so a trim of 4 removes exactly the last value.
        b.resize(b.size() - static_cast<std::size_t>(c.Trim));
        EXPECT_FALSE(GainTableMap::Parse(b.data(), b.size())) << c.Name;
    }
    // The unchanged spec parses, so the zero and NaN spacing cases above fail because of that one
    // field.
    const std::vector<std::uint8_t> ok = GainTableBytes({});
    EXPECT_TRUE(GainTableMap::Parse(ok.data(), ok.size()));
    // The fields before the table take 64 bytes: two counts (8), four doubles (32), the number of
    // input points (4) and five float weights (20). 63 cuts into the last weight.
    EXPECT_FALSE(GainTableMap::Parse(ok.data(), 63));
    EXPECT_FALSE(GainTableMap::Parse(nullptr, 0));
}

TEST(GainTableMapLookup, EdgesClampAndInputsInterpolate) {
    // 2 x 2 grid over the frame, 3 input points; gain = 1 + row * 10 + col * 100 + k.
    GainTableSpec s;
    s.PointsV = 2;
    s.PointsH = 2;
    s.TablePoints = 3;
    s.SpacingV = 0.5;
    s.SpacingH = 0.5;
    s.OriginV = 0.25;
    s.OriginH = 0.25;
    // Storage order is row, then column, then input point, with the input point changing fastest.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k) s.Table.push_back(static_cast<float>(1 + i * 10 + j * 100 + k));
    const std::vector<std::uint8_t> b = GainTableBytes(s);
    const auto m = GainTableMap::Parse(b.data(), b.size());
    ASSERT_TRUE(m);

    EXPECT_FLOAT_EQ(m->Gain(0.0, 0.0, 0.0f), 1.0f) << "before the origin: first row and column";
    // (1 - 0.25) / 0.5 = 1.5 grid steps, held at the last index 1, so the gain is 1 + 10 + 100 =
    // 111.
    EXPECT_FLOAT_EQ(m->Gain(1.0, 1.0, 0.0f), 111.0f) << "beyond the last point: last row and column";
    // The first argument runs across the columns: (0.5 - 0.25) / 0.5 = 0.5, so 1 + 0.5 * 100 = 51.
    // The second sits on row 0.
    EXPECT_FLOAT_EQ(m->Gain(0.5, 0.25, 0.0f), 51.0f) << "halfway between columns";
    EXPECT_FLOAT_EQ(m->Gain(0.25, 0.5, 0.0f), 6.0f) << "halfway between rows";
    // The input is spread over the gaps between points: 0.25 * (3 - 1) = 0.5, halfway from 1 to 2.
    EXPECT_FLOAT_EQ(m->Gain(0.0, 0.0, 0.25f), 1.5f) << "input between the first two points";
    EXPECT_FLOAT_EQ(m->Gain(0.0, 0.0, 1.0f), 3.0f) << "input 1 uses the last two points";
    EXPECT_FLOAT_EQ(m->Gain(0.0, 0.0, 7.0f), 3.0f) << "input above 1 is held";
    EXPECT_FLOAT_EQ(m->Gain(0.0, 0.0, -1.0f), 1.0f);
    // Every ordered comparison with NaN is false, so a plain range check could let it through to
    // the table index.
    EXPECT_FLOAT_EQ(m->Gain(std::nan(""), std::nan(""), std::nanf("")), 1.0f) << "NaN takes the first edge";

    // The weights of the spec's defaults are 0.25, 0.5 and 0.25 for the three channels, giving
    // 0.45. The minimum and maximum add nothing here.
    EXPECT_FLOAT_EQ(m->Weighted(0.2f, 0.4f, 0.8f), 0.25f * 0.2f + 0.5f * 0.4f + 0.25f * 0.8f);
}

TEST(GainTableMapLookup, MinAndMaxWeights) {
    GainTableSpec s;
    // With the channel weights at 0, the result depends on the last two weights alone: index 3 for
    // the smallest channel and index 4 for the largest. For the values below that is 0.1 + 2 * 0.7
    // = 1.5.
    s.Weights[0] = s.Weights[1] = s.Weights[2] = 0;
    s.Weights[3] = 1;
    s.Weights[4] = 2;
    const std::vector<std::uint8_t> b = GainTableBytes(s);
    const auto m = GainTableMap::Parse(b.data(), b.size());
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(m->Weighted(0.3f, 0.1f, 0.7f), 0.1f + 2 * 0.7f);
}

}  // namespace
}  // namespace selvano::test
