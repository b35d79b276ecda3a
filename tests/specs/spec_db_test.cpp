/*
 * Checks the spec table: the built-in one against known values, and small hand-made ones for the
 * lookup rules and for bad input. A lookup first turns a preset id into the id of the spec it
 * names and then searches the specs, while DisplayId goes the other way, from a spec to the preset
 * that covers it. Most built-in checks share one loaded table, so they can compare the addresses
 * of records as well as their contents. The last test ties the embedded table to its source JSON
 * and checks that writing and reading lose nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/specs/spec_db.h"

namespace selvano {
namespace {

// Preset ids come first, then spec ids in table order, as the error for an unknown id lists them.
// A new entry in the table has to be added here at the same place.
const char* kKnown =
    "tr-biometric, tr-passport, tr-id, tr-driving, tr-vesikalik, tr-okul, tr-sinif-defteri, "
    "tr-duvar, us-passport-visa, schengen-visa, uk-passport, cn-visa, ca-passport, ru-visa, "
    "in-visa, jp-visa, sa-visa, ae-visa";

const SpecDb& Db() {
    // Loaded on first use and kept until the program ends, so references and pointers into it stay
    // valid across tests.
    static const SpecDb db = SpecDb::LoadEmbedded();
    return db;
}

struct BuiltIn {
    const char* id;
    int w, h;  // pixel size without a resolution
    double targetHeadMm;
    bool verified, partial;
};

class BuiltInSpecs : public ::testing::TestWithParam<BuiltIn> {};

TEST_P(BuiltInSpecs, DerivedValues) {
    const BuiltIn& c = GetParam();
    const PhotoSpec& s = Db().Get(c.id);
    EXPECT_EQ(s.Id, c.id);
    // Sides in millimetres are rounded to the nearest pixel at 300 dpi: 25 mm is 295.28 and gives
    // 295, 180 mm is 2125.98 and gives 2126.
    EXPECT_EQ(s.PixelSize(), std::make_pair(c.w, c.h));
    EXPECT_EQ(s.TargetHeadMm(), c.targetHeadMm);
    EXPECT_EQ(s.IsVerified(), c.verified);
    EXPECT_EQ(s.IsPartiallyVerified(), c.partial);
    EXPECT_EQ(s.DpiOrDefault(), 300);
    ASSERT_TRUE(s.Glasses);
    // NameTr falls back to the id, so a difference shows that the entry really has a Turkish name.
    EXPECT_NE(s.NameTr(), s.Id);
    const PhotoSpec* found = nullptr;
    EXPECT_TRUE(Db().TryGet(c.id, found));
    // Both lookups must hand out the stored record itself, hence the comparison of addresses.
    EXPECT_EQ(found, &s);
}

// 25 * 0.55 and 180 * 0.55 land one unit in the last place above 13.75, 99.
INSTANTIATE_TEST_SUITE_P(
    Table, BuiltInSpecs,
    ::testing::Values(BuiltIn{"tr-passport", 591, 709, 34, true, true},
                      BuiltIn{"tr-id", 591, 709, 34, true, true},
                      BuiltIn{"tr-driving", 591, 709, 34, true, true},
                      BuiltIn{"tr-vesikalik", 531, 709, 33, false, false},
                      BuiltIn{"tr-okul", 354, 472, 22, false, false},
                      BuiltIn{"tr-sinif-defteri", 236, 295, 25 * 0.55, false, false},
                      BuiltIn{"tr-duvar", 1535, 2126, 180 * 0.55, false, false},
                      BuiltIn{"us-passport-visa", 600, 600, 30, false, false},
                      BuiltIn{"schengen-visa", 413, 531, 34, true, false},
                      BuiltIn{"uk-passport", 600, 750, 31.5, true, false},
                      BuiltIn{"cn-visa", 390, 567, 30.5, true, false},
                      BuiltIn{"ca-passport", 1200, 1800, 33.5, true, false},
                      BuiltIn{"ru-visa", 413, 531, 33.75, false, false},
                      BuiltIn{"in-visa", 350, 350, 30, true, false},
                      BuiltIn{"jp-visa", 413, 531, 33.75, false, false},
                      BuiltIn{"sa-visa", 200, 200, 38.25, false, false},
                      BuiltIn{"ae-visa", 508, 650, 41.25, false, false}),
    [](const auto& info) {
        std::string n = info.param.id;
        // GoogleTest allows only letters, digits and underscores in these names, so "tr-id"
        // becomes "trid". Ids that differ only in hyphens would collide.
        std::erase(n, '-');
        return n;
    });

TEST(SpecDb, TargetHeadEdgesAreExactProducts) {
    // The table test compares doubles exactly, so rounding the product to a tidy 13.75 or 99 would
    // break it. These two checks keep that difference visible.
    EXPECT_NE(Db().Get("tr-sinif-defteri").TargetHeadMm(), 13.75);
    EXPECT_NE(Db().Get("tr-duvar").TargetHeadMm(), 99.0);
}

TEST(SpecDb, PixelSizeAtAResolutionUsesMillimetres) {
    struct Case {
        const char* id;
        int dpi, w, h;
    };
    // Giving a resolution sets aside the fixed pixel size of a spec: ca-passport is 1200 x 1800
    // without one, but 591 x 827 at 300 dpi.
    for (Case c : {Case{"tr-passport", 600, 1181, 1417}, Case{"us-passport-visa", 300, 600, 600},
                   Case{"ca-passport", 300, 591, 827}, Case{"in-visa", 300, 600, 600},
                   Case{"sa-visa", 600, 1205, 1205}}) {
        EXPECT_EQ(Db().Get(c.id).PixelSize(c.dpi), std::make_pair(c.w, c.h)) << c.id;
    }
}

TEST(SpecDb, PresetAndCaseInsensitiveLookups) {
    const PhotoSpec& viaPreset = Db().Get("tr-biometric");
    // The record found carries the id of the spec, not the preset id that was asked for.
    EXPECT_EQ(viaPreset.Id, "tr-passport");
    EXPECT_EQ(viaPreset.NameTr(), "Türkiye Pasaport");
    EXPECT_EQ(&Db().Get("TR-BIOMETRIC"), &viaPreset);
    EXPECT_EQ(Db().Get("TR-ID").Id, "tr-id");
    EXPECT_EQ(Db().Get("tr-sinif-defteri").NameTr(), "Sınıf defteri");
}

TEST(SpecDb, DisplayIdFoldsNoCase) {
    // Unlike Get, this lookup is case-sensitive: "TR-ID" comes back as it is, although Get finds a
    // spec for it. Ids that no preset covers, known or not, also come back unchanged.
    std::vector<std::pair<std::string, std::string>> cases{
        {"tr-id", "tr-biometric"},      {"tr-passport", "tr-biometric"},
        {"tr-biometric", "tr-biometric"}, {"TR-ID", "TR-ID"},
        {"uk-passport", "uk-passport"}, {"xx-nowhere", "xx-nowhere"}};
    for (const auto& [id, shown] : cases) EXPECT_EQ(Db().DisplayId(id), shown) << id;
}

TEST(SpecDb, UnknownIdListsEveryKnownId) {
    // Starts from a valid pointer, so the null afterwards shows that a failed TryGet clears it.
    const PhotoSpec* spec = &Db().Get("tr-id");
    EXPECT_FALSE(Db().TryGet("xx-visa", spec));
    EXPECT_EQ(spec, nullptr);
    try {
        Db().Get("xx-visa");
        FAIL();
    } catch (const KeyNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Bilinmeyen ölçü: xx-visa (var olanlar: ") + kKnown + ")");
    }
}

TEST(SpecDb, LoadsAreIndependentAndEqual) {
    SpecDb a = SpecDb::LoadEmbedded();
    SpecDb b = SpecDb::LoadEmbedded();
    EXPECT_EQ(a, b);
    // Equal tables still own separate records, so a pointer from one load does not point into the
    // other.
    EXPECT_NE(&a.Get("tr-id"), &b.Get("tr-id"));
}

TEST(SpecDb, BadTables) {
    try {
        // The text null is valid JSON without a table and gets its own error. A wrong value type,
        // a trailing comma and a list at the top are format errors instead.
        SpecDb::FromJson("null");
        FAIL();
    } catch (const InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "specs.json boş");
    }
    EXPECT_THROW(SpecDb::FromJson(R"({"specs": [{"id": "a", "dpi": "300"}]})"), JsonFormatError);
    EXPECT_THROW(SpecDb::FromJson(R"({"specs": [],})"), JsonFormatError);
    EXPECT_THROW(SpecDb::FromJson("[]"), JsonFormatError);
}

TEST(SpecDb, LookupRulesOnAHandMadeTable) {
    // First match wins; a preset without spec falls back to its own id; an
    // empty spec finds nothing.
    SpecDb db = SpecDb::FromJson(R"({
      "presets": [
        {"id": "p-null", "spec": null},
        {"id": "p-empty", "spec": ""},
        {"id": "p-a", "spec": "a", "covers": ["a", "b"]},
        {"id": "p-a", "spec": "b"}
      ],
      "specs": [
        {"id": "p-null", "notes": "1"},
        {"id": "a", "notes": "2"},
        {"id": "A", "notes": "3"},
        {"id": "b", "notes": "4"}
      ]})");
    // The null spec makes the preset use its own id, which the first spec carries. The empty
    // string below is taken literally and does not fall back.
    EXPECT_EQ(db.Get("p-null").Notes, "1");
    const PhotoSpec* spec = nullptr;
    EXPECT_FALSE(db.TryGet("p-empty", spec));
    // Case is ignored and the first "p-a" preset wins, which leads to "a" with notes 2; the second
    // one, for "b", is not reached.
    EXPECT_EQ(db.Get("P-A").Notes, "2");
    // The earlier "a" wins even though a later entry matches "A" exactly: table order counts for
    // more than case.
    EXPECT_EQ(db.Get("A").Notes, "2");
    EXPECT_EQ(db.DisplayId("b"), "p-a");
    EXPECT_EQ(db.DisplayId("B"), "B");
    try {
        db.Get("zz");
        FAIL();
    } catch (const KeyNotFoundError& e) {
        // Duplicates stay in the list, so "p-a" appears twice.
        EXPECT_STREQ(e.what(), "Bilinmeyen ölçü: zz (var olanlar: p-null, p-empty, p-a, p-a, p-null, a, A, b)");
    }
    // Absent lists do not trip the lookups.
    SpecDb bare = SpecDb::FromJson(R"({"presets": [{"id": "p", "covers": null}], "specs": null})");
    // The preset has no spec, so its own id is looked up, and the null spec list simply holds no
    // match.
    EXPECT_FALSE(bare.TryGet("p", spec));
    EXPECT_EQ(bare.DisplayId("x"), "x");
}

// A file that cannot be opened gives an empty string, which the caller checks before parsing.
std::string SourceTable() {
    std::ifstream in(SELVANO_SPECS_JSON, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SpecDb, BuiltInTableRoundTrips) {
    std::string source = SourceTable();
    ASSERT_FALSE(source.empty());
    auto file = CoreJson::Read<SpecFile>(source);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->SchemaVersion, 2);
    EXPECT_EQ(file->Generated, "2026-11-09");
    ASSERT_EQ(file->Specs->size(), 17u);
    ASSERT_EQ(file->Presets->size(), 1u);
    // The table built from the source file must equal the embedded one, so an edit to the JSON
    // that did not reach the embedded copy fails here.
    EXPECT_EQ(SpecDb(*file), Db());

    std::string written = CoreJson::Write(*file);
    auto back = CoreJson::Read<SpecFile>(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *file);
    // Writing what was read back gives the same text, so repeated saves do not drift.
    EXPECT_EQ(CoreJson::Write(*back), written);
    EXPECT_EQ(written.find_first_of("\r\t"), std::string::npos);
    // The loop variable is unsigned because a plain char may be negative for bytes from 0x80 up,
    // and such a byte would then pass the check.
    for (unsigned char c : written) ASSERT_LT(c, 0x80);
}

}  // namespace
}  // namespace selvano
