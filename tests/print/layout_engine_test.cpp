/*
 * Table tests for LayoutEngine::Compute, which places groups of equally sized photos on a sheet,
 * centres them, and shrinks gaps or turns photos when space runs out. A LayoutCase gives a paper,
 * groups and options together with the expected cells, gaps and warnings; a FailCase gives the
 * expected error instead. The warning and error texts are compared as well, so rewording them in
 * the engine breaks these tests. The last tests cover the empty group list and the lookup of
 * papers by id.
 */
#include "core/print/layout_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/print/paper.h"

namespace selvano {
namespace {

const PhotoSize Bio{"tr-biometric", "Biyometrik", 50, 60};
const PhotoSize Ves{"tr-vesikalik", "Vesikalık", 45, 60};
const PhotoSize Schengen{"schengen-visa", "Schengen", 35, 45};
const PhotoSize Okul{"tr-okul", "Okul", 30, 40};
const PhotoSize Usa{"us-passport-visa", "ABD", 50.8, 50.8};
const PhotoSize Duvar{"tr-duvar", "Duvar", 130, 180};

// Top-left corner of a cell in millimetres, measured from the sheet's top-left corner.
struct Pos {
    double X, Y;
};

// One row of the table. Cells lists the corners group by group, row by row, so it needs as many
// entries as the group counts add up to, and Rotated needs one entry for each group.
struct LayoutCase {
    // Becomes part of the gtest name, so it must be unique within the table and hold just letters,
    // digits and underscores.
    std::string Name;
    std::string PaperId;
    std::vector<Group> Groups;
    LayoutOptions Options;
    std::vector<Pos> Cells;
    std::vector<bool> Rotated;  // per group
    double GapX, GapY;
    std::vector<std::string> Warnings;
};

LayoutOptions NoRotate() {
    LayoutOptions o;
    o.AllowRotate = false;
    return o;
}

LayoutOptions Forced() {
    LayoutOptions o;
    o.ForceRotate = true;
    return o;
}

LayoutOptions Margin(double mm) {
    LayoutOptions o;
    o.MarginMm = mm;
    return o;
}

// Ends the warning when the horizontal gap falls to 0. A gap that merely shrinks, and the vertical
// warning, end in a plain full stop.
const std::string Touching = " (bitişik, ortak kesim çizgisi).";

class LayoutTable : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, PlacesCellsGapsAndWarnings) {
    const LayoutCase& c = GetParam();
    const SheetLayout l = LayoutEngine::Compute(Presets::PaperById(c.PaperId), c.Groups, c.Options);
    EXPECT_EQ(l.Paper.Id, c.PaperId);
    // Has to be an ASSERT, because the loop below indexes both lists with k.
    ASSERT_EQ(l.Cells.size(), c.Cells.size());
    // k runs on across the groups while j restarts in each, so the cells must come out in group
    // order.
    std::size_t k = 0;
    for (std::size_t g = 0; g < c.Groups.size(); ++g) {
        const PhotoSize& s = c.Groups[g].Size;
        for (int j = 0; j < c.Groups[g].Count; ++j, ++k) {
            const Cell& cell = l.Cells[k];
            SCOPED_TRACE("cell " + std::to_string(k));
            EXPECT_EQ(cell.SizeId, s.Id);
            // The tolerance is far finer than the six decimals to which the engine rounds, so a
            // position that is not rounded fails too.
            EXPECT_NEAR(cell.X, c.Cells[k].X, 1e-9);
            EXPECT_NEAR(cell.Y, c.Cells[k].Y, 1e-9);
            EXPECT_EQ(cell.Rotated, c.Rotated[g]);
            // A turned cell swaps the photo's sides: 45 x 60 becomes W 60, H 45.
            EXPECT_EQ(cell.W, c.Rotated[g] ? s.HeightMm : s.WidthMm);
            EXPECT_EQ(cell.H, c.Rotated[g] ? s.WidthMm : s.HeightMm);
        }
    }
    EXPECT_NEAR(l.GapX, c.GapX, 1e-9);
    EXPECT_NEAR(l.GapY, c.GapY, 1e-9);
    EXPECT_EQ(l.Warnings, c.Warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, LayoutTable,
    testing::Values(
        LayoutCase{"biyo4", "10x15", {{Bio, 4}}, {},
                   {{0, 14}, {50, 14}, {0, 76}, {50, 76}}, {false}, 0, 2,
                   {"tr-biometric: yatayda 2 mm boşluk sığmadı → 0 mm" + Touching}},
        // The upright 2 x 3 block would lose its vertical gap; turning is cheaper.
        LayoutCase{"ves6", "13x18", {{Ves, 6}}, {},
                   {{4, 20.5}, {66, 20.5}, {4, 67.5}, {66, 67.5}, {4, 114.5}, {66, 114.5}}, {true}, 2, 2,
                   {"tr-vesikalik: sığdırmak için 90° döndürüldü."}},
        LayoutCase{"ves6_no_rotate", "13x18", {{Ves, 6}}, NoRotate(),
                   {{19, 0}, {66, 0}, {19, 60}, {66, 60}, {19, 120}, {66, 120}}, {false}, 2, 0,
                   {"Dikeyde 2 mm boşluk sığmadı → 0 mm."}},
        LayoutCase{"karisik", "13x18", {{Bio, 2}, {Ves, 4}}, {},
                   {{14, 13}, {66, 13}, {4, 75}, {66, 75}, {4, 122}, {66, 122}}, {false, true}, 2, 2,
                   {"tr-vesikalik: sığdırmak için 90° döndürüldü."}},
        LayoutCase{"schengen8", "10x15", {{Schengen, 8}}, {},
                   {{4, 2}, {51, 2}, {4, 39}, {51, 39}, {4, 76}, {51, 76}, {4, 113}, {51, 113}}, {true}, 2, 2,
                   {"schengen-visa: sığdırmak için 90° döndürüldü."}},
        LayoutCase{"okul12", "13x18", {{Okul, 12}}, {},
                   {{2, 28}, {34, 28}, {66, 28}, {98, 28}, {2, 70}, {34, 70}, {66, 70}, {98, 70},
                    {2, 112}, {34, 112}, {66, 112}, {98, 112}},
                   {false}, 2, 2, {}},
        LayoutCase{"okul12_forced", "13x18", {{Okul, 12}}, Forced(),
                   {{3, 27}, {45, 27}, {87, 27}, {3, 59}, {45, 59}, {87, 59}, {3, 91}, {45, 91}, {87, 91},
                    {3, 123}, {45, 123}, {87, 123}},
                   {true}, 2, 2, {"tr-okul: sığdırmak için 90° döndürüldü."}},
        // A short last row starts at the block's left edge.
        LayoutCase{"okul10", "13x18", {{Okul, 10}}, {},
                   {{2, 28}, {34, 28}, {66, 28}, {98, 28}, {2, 70}, {34, 70}, {66, 70}, {98, 70},
                    {2, 112}, {34, 112}},
                   {false}, 2, 2, {}},
        // Square photos never turn, even when that costs both gaps.
        LayoutCase{"abd6", "4x6in", {{Usa, 6}}, {},
                   {{0, 0}, {50.8, 0}, {0, 50.8}, {50.8, 50.8}, {0, 101.6}, {50.8, 101.6}}, {false}, 0, 0,
                   {"us-passport-visa: yatayda 2 mm boşluk sığmadı → 0 mm" + Touching,
                    "Dikeyde 2 mm boşluk sığmadı → 0 mm."}},
        LayoutCase{"duvar", "13x18", {{Duvar, 1}}, {}, {{0, 0}}, {false}, 2, 2, {}},
        LayoutCase{"margin", "10x15", {{Bio, 2}}, Margin(10), {{25, 14}, {25, 76}}, {false}, 2, 2, {}},
        // A shrunk gap that is not zero: two decimals in the text, six in the cells.
        LayoutCase{"thirds", "10x15", {{PhotoSize{"p", "p", 24.5, 100}, 4}}, NoRotate(),
                   {{0, 25}, {25.166667, 25}, {50.333333, 25}, {75.5, 25}}, {false}, 0.666667, 2,
                   {"p: yatayda 2 mm boşluk sığmadı → 0.67 mm."}}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return i.param.Name; });

// A request that must not fit. The paper is not a field: the test derives it from Name.
struct FailCase {
    std::string Name;
    std::vector<Group> Groups;
    LayoutOptions Options;
    std::string Message;  // empty: only the prefix is checked
};

class LayoutFailures : public testing::TestWithParam<FailCase> {};

TEST_P(LayoutFailures, SaysItDoesNotFit) {
    const FailCase& c = GetParam();
    try {
        // Only the case named duvar2 uses the larger paper, so renaming that case would change
        // what it tests.
        LayoutEngine::Compute(Presets::PaperById(c.Name == "duvar2" ? "13x18" : "10x15"), c.Groups, c.Options);
        FAIL() << "no failure";
    } catch (const InvalidOperationError& e) {
        // With no Message given, it is enough that the text begins with the common prefix, rfind
        // at position 0 being a starts-with test.
        if (c.Message.empty())
            EXPECT_EQ(std::string(e.what()).rfind("Sığmıyor: ", 0), 0u) << e.what();
        else
            EXPECT_EQ(e.what(), c.Message);
    }
}

// Takes away the step that saves four 50x60 photos on 10x15, where the gap has to drop to 0.
LayoutOptions NoFallback() {
    LayoutOptions o;
    o.AllowZeroGapFallback = false;
    return o;
}

// The full messages list the groups as count × width × height joined by " + ", then the paper with
// its size and margin. A group with count 0 is reported as not fitting too, unlike an empty list,
// which is a bad argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutFailures,
    testing::Values(FailCase{"five_bio", {{Bio, 5}}, {}, "Sığmıyor: 5×50×60 → 10×15 cm (100×150 mm, kenar 0 mm)"},
                    FailCase{"no_fallback", {{Bio, 4}}, NoFallback(), ""},
                    FailCase{"count_zero", {{Bio, 0}}, {}, ""},
                    FailCase{"duvar2", {{Duvar, 2}}, {}, "Sığmıyor: 2×130×180 → 13×18 cm (130×180 mm, kenar 0 mm)"},
                    FailCase{"margin", {{Bio, 2}, {Usa, 1}}, Margin(5),
                             "Sığmıyor: 2×50×60 + 1×50.8×50.8 → 10×15 cm (100×150 mm, kenar 5 mm)"}),
    [](const testing::TestParamInfo<FailCase>& i) { return i.param.Name; });

// An empty list raises ArgumentError, a different type from the InvalidOperationError used when
// photos do not fit.
TEST(LayoutEngineTest, EmptyGroupListIsABadArgument) {
    try {
        LayoutEngine::Compute(Presets::PaperById("a4"), {});
        FAIL() << "no failure";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "En az bir grup gerekir");
    }
}

TEST(PresetsTest, FindsPapersIgnoringCaseAndNamesTheKnownOnes) {
    EXPECT_EQ(Presets::PaperById("A4").Id, "a4");
    // 4 inches of 25.4 mm. The comparison is exact, so the paper must carry 101.6 itself and not a
    // rounded pixel size.
    EXPECT_EQ(Presets::PaperById("4X6IN").WidthMm, 101.6);
    try {
        Presets::PaperById("a5");
        FAIL() << "no failure";
    } catch (const ArgumentError& e) {
        // The message lists the known ids in the catalogue's order, so adding a paper changes this
        // text.
        EXPECT_STREQ(e.what(), "Bilinmeyen kâğıt: a5 (var olanlar: 10x15, 13x18, 4x6in, 5x7in, a4)");
    }
}

}  // namespace
}  // namespace selvano
