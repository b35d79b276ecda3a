/*
 * Checks the photo spec record on its own, without the built-in table: its JSON form, the values
 * derived from it, and the tolerance test of a millimetre range. Specs are filled in by hand or
 * read from short JSON texts, and the derived head height, pixel size and verification flags are
 * compared with worked values. Several tests change one spec step by step, so the order of their
 * lines matters: each expectation depends on the fields set before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/specs/photo_spec.h"

namespace selvano {
namespace {

TEST(PhotoSpec, JsonFormLeavesAbsentOutAndAddsTargetHead) {
    PhotoSpec s;
    s.Id = "xx-okul";
    s.Names = OrderedMap<std::string>{{"tr", "Okul öğrenci"}, {"en", "School"}};
    s.Size = {30, 40};
    s.Background = SpecBackground{{{"#FFFFFF"}}, "beyaz"};
    // The missing middle value must leave no key behind in "digital", while the empty "sources"
    // list is still written.
    s.Digital = SpecDigital{600, std::nullopt, 240};
    s.VerifiedDate = "doğrulanmamış";
    const char* expected = R"({
  "id": "xx-okul",
  "names": {
    "tr": "Okul \u00F6\u011Frenci",
    "en": "School"
  },
  "biometric": false,
  "size_mm": {
    "w": 30,
    "h": 40
  },
  "background": {
    "colors": [
      "#FFFFFF"
    ],
    "text": "beyaz"
  },
  "digital": {
    "w_px": 600,
    "max_kb": 240
  },
  "sources": [],
  "verified_date": "do\u011Frulanmam\u0131\u015F",
  "target_head_mm": 22
})";
    std::string text = CoreJson::Write(s);
    EXPECT_EQ(text, expected);

    auto back = CoreJson::Read<PhotoSpec>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_FALSE(back->Dpi);
    EXPECT_FALSE(back->HeadHeightMm);
    EXPECT_FALSE(back->Glasses);
}

TEST(PhotoSpec, TargetHeadIsNeverRead) {
    auto s = CoreJson::Read<PhotoSpec>(R"({"size_mm": {"w": 35, "h": 45}, "biometric": true,
                                          "target_head_mm": 1})");
    ASSERT_TRUE(s);
    // The stored 1 is ignored and the value is worked out afresh: a biometric spec without a head
    // range takes 45 * 0.75 = 33.75.
    EXPECT_EQ(s->TargetHeadMm(), 33.75);
    auto glasses = CoreJson::Read<GlassesRule>("{}");
    EXPECT_EQ(glasses->Policy, "unknown");
    EXPECT_EQ(glasses->ConditionsTr, std::vector<std::string>{});
}

TEST(PhotoSpec, TargetHeadRules) {
    PhotoSpec s;
    s.Size = {50, 60};
    // With both ends given the target is the middle, (32 + 36) / 2 = 34; with one end it is that
    // end.
    s.HeadHeightMm = MmRange{32, 36};
    EXPECT_EQ(s.TargetHeadMm(), 34);
    s.HeadHeightMm = MmRange{28.6, std::nullopt};
    EXPECT_EQ(s.TargetHeadMm(), 28.6);
    s.HeadHeightMm = MmRange{std::nullopt, 30};
    EXPECT_EQ(s.TargetHeadMm(), 30);
    // A range with no ends counts as no range, so the photo height decides: 60 * 0.55, or 60 *
    // 0.75 = 45 once the spec is biometric.
    s.HeadHeightMm = MmRange{};
    EXPECT_EQ(s.TargetHeadMm(), 60 * 0.55);
    s.Biometric = true;
    EXPECT_EQ(s.TargetHeadMm(), 45);
}

TEST(PhotoSpec, Verification) {
    struct Case {
        std::optional<std::string> note;
        bool verified, partial;
    };
    // A note counts as verified unless it is absent, empty or begins with the lower-case word; the
    // capital D in the fifth case is enough to pass. The last case has the same word further in
    // and still counts, but as partial. An unverified note is not partial either, even when it
    // says "kısmi".
    for (const Case& c : {Case{std::nullopt, false, false}, Case{"", false, false},
                          Case{"doğrulanmamış", false, false},
                          Case{"doğrulanmamış (kısmi)", false, false},
                          Case{"Doğrulanmamış", true, false}, Case{"2026-11-09", true, false},
                          Case{"2026-11-09 (kısmi: ölçü/fon/kurallar NVİ; baş yüksekliği doğrulanmamış)",
                               true, true}}) {
        PhotoSpec s;
        s.VerifiedDate = c.note;
        EXPECT_EQ(s.IsVerified(), c.verified) << c.note.value_or("<absent>");
        EXPECT_EQ(s.IsPartiallyVerified(), c.partial) << c.note.value_or("<absent>");
    }
}

TEST(PhotoSpec, NameTrFallsBackToId) {
    PhotoSpec s;
    s.Id = "xx";
    EXPECT_EQ(s.NameTr(), "xx");
    // The key must be exactly "tr"; neither "TR" nor another language stands in for it.
    s.Names = OrderedMap<std::string>{{"en", "X"}, {"TR", "Y"}};
    EXPECT_EQ(s.NameTr(), "xx");
    s.Names->Set("tr", "Z");
    EXPECT_EQ(s.NameTr(), "Z");
}

TEST(PhotoSpec, PixelSizeEdges) {
    PhotoSpec s;
    s.Size = {50.8, 50.8};
    s.Digital = SpecDigital{600, 0, std::nullopt};  // a zero side: millimetres apply
    s.Dpi = 150;
    // 50.8 mm is two inches, so the spec's own 150 dpi gives 300 pixels.
    EXPECT_EQ(s.PixelSize(), std::make_pair(300, 300));
    s.Size = {1e9, 25.4};
    // The argument wins over the spec's 150 dpi: 25.4 mm gives 300. The width would be about
    // 1.18e10 pixels and is held at the largest 32-bit value.
    EXPECT_EQ(s.PixelSize(300), std::make_pair(std::numeric_limits<std::int32_t>::max(), 300));
}

TEST(MmRange, ContainsWithTolerance) {
    MmRange both{32, 36};
    MmRange low{28.6, std::nullopt};
    MmRange none{};
    struct Case {
        const MmRange* range;
        double v;
        bool in;
    };
    // The tolerance widens each end that is present, and the widened ends still belong: 32 - 0.2 =
    // 31.8 is in, 31.7 is out. A missing end sets no limit. NaN fails against a real end but
    // passes the empty range, which has nothing to compare it with.
    for (Case c : {Case{&both, 31.8, true}, Case{&both, 36.2, true}, Case{&both, 31.7, false},
                   Case{&both, 36.3, false}, Case{&low, 28.5, true}, Case{&low, 1e9, true},
                   Case{&low, 28.3, false}, Case{&none, -1e300, true},
                   Case{&both, std::nan(""), false}, Case{&none, std::nan(""), true}}) {
        EXPECT_EQ(c.range->Contains(c.v, 0.2), c.in) << c.v;
    }
}

}  // namespace
}  // namespace selvano
