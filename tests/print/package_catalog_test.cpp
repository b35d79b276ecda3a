/*
 * Exercises the catalogue of print packages from JSON text to finished sheet. Parse checks a
 * document against the photo specs in Db and reports dropped packages through a log callback; Load
 * takes the studio's own file if there is one and the built-in packages otherwise; Layout passes a
 * package on to the layout engine. The table tests build their documents from the small text
 * pieces Items, Base and Doc, so each case shows just the member it changes. The last test saves
 * packages and loads them again, which ties ToJson, Save and Load together.
 */
#include "core/print/package_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/print/layout_engine.h"
#include "print_test_support.h"

namespace selvano {
namespace {

std::shared_ptr<const SpecDb> Db() {
    // Loaded once on first use and then shared by the tests in this program; it is const, so no
    // test can change it for another.
    static const auto db = std::make_shared<const SpecDb>(SpecDb::LoadEmbedded());
    return db;
}

PackageCatalog Parse(const std::string& json, std::vector<std::string>* log = nullptr) {
    // Without a log the lines are dropped. The pointer is captured by value, so the caller's
    // vector must live as long as the callback may be used.
    return PackageCatalog::Parse(json, Db(), [log](const std::string& line) {
        if (log) log->push_back(line);
    });
}

// One package object around the given members, inside a document.
std::string Doc(const std::string& members) { return R"({"packages": [{)" + members + "}]}"; }

// Base below is built from this string, so the two must stay in this order.
const std::string Items = R"("items": [{"spec": "tr-okul", "count": 12}])";
const std::string Base = R"("id": "p", "name": "P", "paper": "13x18", )" + Items;

// Returns a reference into the catalogue, which therefore has to outlive the result. An unknown id
// throws and so fails the test that asked.
const PackageDef& Find(const PackageCatalog& c, const std::string& id) {
    for (const PackageDef& p : c.Packages())
        if (p.Id == id) return p;
    throw std::runtime_error("no package " + id);
}

TEST(PackageCatalogTest, BuiltInPackagesInOrder) {
    const PackageCatalog c = PackageCatalog::Parse(PackageCatalog::DefaultJson(), Db());
    std::vector<std::string> ids;
    for (const PackageDef& p : c.Packages()) {
        ids.push_back(p.Id);
        EXPECT_EQ(p.Rotate, "auto") << p.Id;
        EXPECT_EQ(p.GapMm, 2) << p.Id;
    }
    // Order counts here as much as content.
    EXPECT_EQ(ids, (std::vector<std::string>{"biyo4", "ves6", "karisik", "schengen8", "okul12", "abd6", "duvar"}));
    EXPECT_EQ(Find(c, "karisik"),
              (PackageDef{"karisik", "Biyometrik + Vesikalık", "Karışık sayfa: 2 adet 50×60 + 4 adet 45×60", "13x18",
                          {{"tr-biometric", 2}, {"tr-vesikalik", 4}}, "auto", 2}));
    EXPECT_EQ(Find(c, "biyo4").Desc, "Kimlik · pasaport · ehliyet · NVİ 50×60, beyaz");
    // Every built-in package lays out.
    for (const PackageDef& p : c.Packages()) EXPECT_NO_THROW(c.Layout(p)) << p.Id;
}

TEST(PackageCatalogTest, StudioFileReplacesTheBuiltInOnes) {
    test::TempDir dir;
    // The folder is still empty, so this is the fallback to the seven built-in packages.
    EXPECT_EQ(PackageCatalog::Load(dir.Path().string(), Db()).Packages().size(), 7u);
    // The temporary stream closes at the end of this statement, which flushes the text before Load
    // reads it. Opening the file again further down truncates it, so the second text replaces the
    // first.
    std::ofstream(dir / "paketler.json") << Doc(Base);
    const PackageCatalog c = PackageCatalog::Load(dir.Path().string(), Db());
    ASSERT_EQ(c.Packages().size(), 1u);
    EXPECT_EQ(c.Packages()[0].Id, "p");

    // A broken studio file fails; there is no silent fallback.
    std::ofstream(dir / "paketler.json") << "{";
    EXPECT_THROW(PackageCatalog::Load(dir.Path().string(), Db()), InvalidDataError);
}

// Package a shows that spec ids match whatever their case. Package b has one known and one unknown
// photo and is dropped whole, not reduced to the known one.
TEST(PackageCatalogTest, DropsPackagesWithAnUnknownPhotoAndLogsThem) {
    std::vector<std::string> log;
    const PackageCatalog c = Parse(R"({"packages": [
        {"id": "a", "name": "A", "paper": "10x15", "items": [{"spec": "TR-BIOMETRIC", "count": 4}]},
        {"id": "b", "name": "B", "paper": "10x15", "items": [{"spec": "tr-okul", "count": 1}, {"spec": "xx", "count": 1}]},
        {"id": "c", "name": "C", "paper": "nope", "items": []}]})",
                                   &log);
    ASSERT_EQ(c.Packages().size(), 2u);
    EXPECT_EQ(c.Packages()[0].Id, "a");
    EXPECT_EQ(c.Packages()[1].Id, "c");  // no items, unknown paper: kept, fails only when used
    EXPECT_EQ(log, (std::vector<std::string>{"paket b: bilinmeyen ölçü, atlandı"}));
    try {
        // This package also has no items, which the engine rejects with an ArgumentError too; the
        // prefix check below makes sure that the paper is what gets reported.
        c.Layout(c.Packages()[1]);
        FAIL() << "no failure";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Bilinmeyen kâğıt: nope (", 0), 0u) << e.what();
    }
}

struct OptionCase {
    std::string Name;
    // Appended to Base as it stands, so it has to begin with a comma or be empty.
    std::string Members;
    std::string Rotate;
    // Gap is the value the package keeps, Options what it hands to the layout engine. They differ
    // for a negative gap: -1 stays in the package but reaches the engine as 0.
    double Gap;
    LayoutOptions Options;
};

LayoutOptions Opts(double gap, bool allow, bool force) {
    LayoutOptions o;
    o.GapMm = gap;
    o.AllowRotate = allow;
    o.ForceRotate = force;
    return o;
}

class PackageOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(PackageOptions, ReadsRotateAndGap) {
    // A copy: the catalogue Parse returns ends with this statement.
    const PackageDef p = Parse(Doc(Base + GetParam().Members)).Packages().at(0);
    // Rotate holds the normalised word, so unknown input already reads as "auto" here.
    EXPECT_EQ(p.Rotate, GetParam().Rotate);
    EXPECT_EQ(p.GapMm, GetParam().Gap);
    EXPECT_EQ(p.LayoutOptions(), GetParam().Options);
}

// "duz" forbids turning, "90" forces it, and whatever else is given, including the number 90 and
// the upper-case "DUZ", counts as "auto". A gap given as text is ignored in favour of the default
// 2 rather than read as a number.
INSTANTIATE_TEST_SUITE_P(
    Members, PackageOptions,
    testing::Values(OptionCase{"rotate_90", R"(, "rotate": "90")", "90", 2, Opts(2, true, true)},
                    OptionCase{"rotate_duz", R"(, "rotate": "duz")", "duz", 2, Opts(2, false, false)},
                    OptionCase{"rotate_DUZ", R"(, "rotate": "DUZ")", "auto", 2, Opts(2, true, false)},
                    OptionCase{"rotate_other", R"(, "rotate": "yan")", "auto", 2, Opts(2, true, false)},
                    OptionCase{"rotate_number", R"(, "rotate": 90)", "auto", 2, Opts(2, true, false)},
                    OptionCase{"missing", "", "auto", 2, Opts(2, true, false)},
                    OptionCase{"gap_text", R"(, "gap_mm": "3")", "auto", 2, Opts(2, true, false)},
                    OptionCase{"gap_half", R"(, "gap_mm": 1.5)", "auto", 1.5, Opts(1.5, true, false)},
                    OptionCase{"gap_negative", R"(, "gap_mm": -1)", "auto", -1, Opts(0, true, false)}),
    [](const testing::TestParamInfo<OptionCase>& i) { return i.param.Name; });

// Absent and null both give an empty text, and unknown members such as "other" do no harm.
TEST(PackageCatalogTest, DescriptionIsOptional) {
    EXPECT_EQ(Parse(Doc(Base)).Packages()[0].Desc, "");
    EXPECT_EQ(Parse(Doc(Base + R"(, "desc": null)")).Packages()[0].Desc, "");
    EXPECT_EQ(Parse(Doc(Base + R"(, "desc": "d", "other": [1])")).Packages()[0].Desc, "d");
}

struct BadCase {
    std::string Name;
    std::string Json;
    // The expected exception type: Data for text that is not strict JSON, Key for a missing
    // member, Kind for a value of the wrong JSON type, Format for a number that is not a whole
    // int.
    enum { Data, Key, Kind, Format } Error;
};

class BadDocuments : public testing::TestWithParam<BadCase> {};

// Unlike a package with an unknown photo, which is skipped, these faults reject the whole
// document. An exception of some other type leaves the test body and fails it as well.
TEST_P(BadDocuments, FailTheWholeLoad) {
    const BadCase& c = GetParam();
    try {
        Parse(c.Json);
        FAIL() << "no failure";
    } catch (const InvalidDataError&) {
        EXPECT_EQ(c.Error, BadCase::Data);
    } catch (const KeyNotFoundError&) {
        EXPECT_EQ(c.Error, BadCase::Key);
    } catch (const InvalidOperationError&) {
        EXPECT_EQ(c.Error, BadCase::Kind);
    } catch (const JsonFormatError&) {
        EXPECT_EQ(c.Error, BadCase::Format);
    }
}

// The count is pasted in as raw JSON, so a case can pass a quoted text or a fraction.
std::string Item(const std::string& count) {
    return Doc(R"("id": "p", "name": "P", "paper": "13x18", "items": [{"spec": "tr-okul", "count": )" + count + "}]");
}

// Comments and trailing commas, which some parsers let through, count as invalid here. The value
// 3000000000 is a whole number but lies above 2147483647, the largest 32-bit int, so it falls
// under Format together with 1.5.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadDocuments,
    testing::Values(
        BadCase{"not_json", "paketler", BadCase::Data},
        BadCase{"trailing_comma", R"({"packages": [],})", BadCase::Data},
        BadCase{"comment", "// x\n{\"packages\": []}", BadCase::Data},
        BadCase{"no_packages", R"({"version": 1})", BadCase::Key},
        BadCase{"no_id", Doc(R"("name": "P", "paper": "13x18", )" + Items), BadCase::Key},
        BadCase{"no_name", Doc(R"("id": "p", "paper": "13x18", )" + Items), BadCase::Key},
        BadCase{"no_paper", Doc(R"("id": "p", "name": "P", )" + Items), BadCase::Key},
        BadCase{"no_items", Doc(R"("id": "p", "name": "P", "paper": "13x18")"), BadCase::Key},
        BadCase{"no_spec", Doc(R"("id": "p", "name": "P", "paper": "13x18", "items": [{"count": 1}])"), BadCase::Key},
        BadCase{"no_count", Doc(R"("id": "p", "name": "P", "paper": "13x18", "items": [{"spec": "tr-okul"}])"),
                BadCase::Key},
        BadCase{"name_number", Doc(R"("id": "p", "name": 5, "paper": "13x18", )" + Items), BadCase::Kind},
        BadCase{"count_text", Item(R"("4")"), BadCase::Kind},
        BadCase{"packages_object", R"({"packages": {}})", BadCase::Kind},
        BadCase{"count_fraction", Item("1.5"), BadCase::Format},
        BadCase{"count_too_big", Item("3000000000"), BadCase::Format}),
    [](const testing::TestParamInfo<BadCase>& i) { return i.param.Name; });

TEST(PackageCatalogTest, SummariesSizesAndBiometricMarks) {
    const PackageCatalog c = PackageCatalog::Parse(PackageCatalog::DefaultJson(), Db());
    EXPECT_EQ(c.Summary(Find(c, "biyo4")), "10×15 kâğıt · 4 adet 50×60");
    EXPECT_EQ(c.Summary(Find(c, "karisik")), "13×18 kâğıt · 2 adet 50×60 + 4 adet 45×60");
    // Summaries use a decimal comma, while the layout engine's messages write the same size as
    // 50.8 with a point.
    EXPECT_EQ(c.Summary(Find(c, "abd6")), "4×6 in kâğıt · 6 adet 50,8×50,8");
    // The paper is printed by the id of the paper found, so "A4" in the package appears as "a4".
    EXPECT_EQ(c.Summary(PackageDef{"x", "X", "", "A4", {{"tr-okul", 1}}}), "a4 kâğıt · 1 adet 30×40");

    // A preset keeps its own id; name and size come from what it stands for.
    const PhotoSize bio = c.SizeOf("tr-biometric");
    EXPECT_EQ(bio.Id, "tr-biometric");
    EXPECT_EQ(bio.Name, Db()->Get("tr-biometric").NameTr());
    EXPECT_EQ(bio.WidthMm, 50);
    EXPECT_EQ(bio.HeightMm, 60);
    EXPECT_THROW(c.SizeOf("xx"), KeyNotFoundError);

    EXPECT_TRUE(c.IsBiometric(Find(c, "biyo4")));
    // This package mixes biometric and other photos: one biometric item is enough.
    EXPECT_TRUE(c.IsBiometric(Find(c, "karisik")));
    EXPECT_FALSE(c.IsBiometric(Find(c, "okul12")));

    const SheetLayout l = c.Layout(Find(c, "biyo4"));
    ASSERT_EQ(l.Cells.size(), 4u);
    // The last of the four cells: second column at 50 with no gap, second row at 14 + 60 + 2 = 76.
    EXPECT_EQ(l.Cells[3], (Cell{"tr-biometric", 50, 76, 50, 60, false}));
}

// Matching is exact, so "DUZ" falls through to the automatic label, just as it does when a package
// is read.
TEST(PackageDefTest, RotateLabels) {
    EXPECT_EQ(PackageDef::RotateLabel("duz"), "Düz (döndürme)");
    EXPECT_EQ(PackageDef::RotateLabel("90"), "90° döndür");
    EXPECT_EQ(PackageDef::RotateLabel("auto"), "Otomatik (sığana göre)");
    EXPECT_EQ(PackageDef::RotateLabel("DUZ"), "Otomatik (sığana göre)");
}

TEST(PackageCatalogTest, SavedDocumentHasItsExactFormAndLoadsBack) {
    const std::vector<PackageDef> one = {
        {"k1", "Özel \"1\"", "", "5x7in", {{"tr-okul", 2}, {"schengen-visa", 1}}, "90", 1.5}};
    // The text is compared in full, so member order, indentation and the fixed note are part of
    // the format. Quotes are escaped, but letters such as Ö are written as plain UTF-8.
    EXPECT_EQ(PackageCatalog::ToJson(one),
              "{\n"
              "  \"version\": 1,\n"
              "  \"note\": \"Stüdyonun paket ayarları (Ayarlar › Paketler). Silinirse gömülü varsayılan kullanılır.\",\n"
              "  \"packages\": [\n"
              "    {\n"
              "      \"id\": \"k1\",\n"
              "      \"name\": \"Özel \\\"1\\\"\",\n"
              "      \"desc\": \"\",\n"
              "      \"paper\": \"5x7in\",\n"
              "      \"rotate\": \"90\",\n"
              "      \"gap_mm\": 1.5,\n"
              "      \"items\": [\n"
              "        {\n"
              "          \"spec\": \"tr-okul\",\n"
              "          \"count\": 2\n"
              "        },\n"
              "        {\n"
              "          \"spec\": \"schengen-visa\",\n"
              "          \"count\": 1\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
    // An empty list stays on one line as [].
    EXPECT_EQ(PackageCatalog::ToJson({}), "{\n  \"version\": 1,\n  \"note\": \"" +
                                              std::string(PackageCatalog::SavedNote) + "\",\n  \"packages\": []\n}");

    test::TempDir dir;
    const PackageCatalog builtIn = PackageCatalog::Parse(PackageCatalog::DefaultJson(), Db());
    std::string written;
    // Save does not write by itself here: it gives the path and the bytes to this callback, which
    // must create the file, or the Load below would fall back to the built-in packages.
    PackageCatalog::Save(dir.Path().string(), builtIn.Packages(), [&](const std::string& path, std::string_view b) {
        written = path;
        std::ofstream(path, std::ios::binary) << b;
    });
    EXPECT_EQ(written, (dir / "paketler.json").string());
    const PackageCatalog again = PackageCatalog::Load(dir.Path().string(), Db());
    EXPECT_EQ(again.Packages(), builtIn.Packages());
    // A package without items survives saving and reading; such a package fails only when it is
    // laid out.
    const PackageCatalog empty = Parse(PackageCatalog::ToJson({{"e", "E", "", "a4", {}, "auto", 2}}));
    EXPECT_TRUE(empty.Packages()[0].Items.empty());
}

}  // namespace
}  // namespace selvano
