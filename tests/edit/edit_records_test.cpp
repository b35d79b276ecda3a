/*
 * Checks the edit records as plain values: when a set of edits counts as empty, how two sets
 * compare, and how they pass through JSON. The JSON case writes a filled record, compares the text
 * exactly, reads it back and writes it again, so key order, number format and left-out fields are
 * all pinned.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/edit/edit_params.h"

namespace selvano {
namespace {

TEST(EditParams, Emptiness) {
    EXPECT_TRUE(EditParams::None().IsEmpty());
    // Groups that are present but hold defaults, and lists without elements, still count as no
    // edit.
    EditParams neutral;
    neutral.Light = LightEdit{};
    neutral.Mask = MakeList<MaskStroke>({});
    neutral.Spots = MakeList<SpotHeal>({});
    neutral.Guides = GuideEdit{};
    EXPECT_TRUE(neutral.IsEmpty());

    EditParams smooth;
    smooth.SkinSmooth = 0.2;
    EXPECT_FALSE(smooth.IsEmpty());

    // Switching the look off keeps the tone neutral but is an edit, so IsEmpty has to test more
    // than IsNeutralTone.
    LightEdit noLook;
    noLook.Look = false;
    EXPECT_TRUE(noLook.IsNeutralTone());
    EditParams look;
    look.Light = noLook;
    EXPECT_FALSE(look.IsEmpty());
    EXPECT_FALSE(look.L().Look);
    EXPECT_TRUE(EditParams::None().L().Look);

    EditParams guide;
    guide.Guides = GuideEdit{std::nullopt, 400.0};
    EXPECT_FALSE(guide.IsEmpty());
    LightEdit tint;
    tint.Tint = -0.1;
    EXPECT_FALSE(tint.IsNeutralTone());
}

TEST(EditParams, ValuesByValueListsByIdentity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN matches NaN here, unlike with == on plain doubles, so a record that holds one still
    // equals its copy.
    EXPECT_EQ((LightEdit{0.1, nan, 1, 0.2, true, 2}), (LightEdit{0.1, nan, 1, 0.2, true, 2}));
    EXPECT_NE((LightEdit{0.1, 0, 1, 0.2, true, 2}), (LightEdit{0.1, 0, 1, 0.2, false, 2}));

    const MaskStroke stroke{true, 5, 2, MakeList<float>({1, 2, 3, 4})};
    EditParams a;
    EditParams b;
    a.Mask = MakeList<MaskStroke>({stroke});
    b.Mask = MakeList<MaskStroke>({stroke});
    // The two lists hold the same stroke but are separate objects; the records become equal once
    // they share one list.
    EXPECT_NE(a, b);
    b.Mask = a.Mask;
    EXPECT_EQ(a, b);
    EXPECT_EQ(EditParams::None(), EditParams::None());
}

TEST(EditParams, JsonForm) {
    EXPECT_EQ(CoreJson::Write(EditParams::None()), "{}");
    EXPECT_EQ(*CoreJson::Read<EditParams>("{}"), EditParams::None());

    EditParams e;
    e.Light = LightEdit{0.25, 0, -0.5, 0, false, 1.5};
    // A null Points is left out of the text, whereas the empty Spots list is written as [].
    e.Mask = MakeList<MaskStroke>({{false, 12, -1, MakeList<float>({1.5f, 2, 3, 4})}, {true, 3, 0, nullptr}});
    e.SkinSmooth = 0.1;
    e.Spots = MakeList<SpotHeal>({});
    e.Guides = GuideEdit{120.5, std::nullopt};
    const std::string text = CoreJson::Write(e);
    EXPECT_EQ(text, R"({
  "light": {
    "temperature": 0.25,
    "tint": 0,
    "exposure_ev": -0.5,
    "contrast": 0,
    "look": false,
    "sharpen": 1.5
  },
  "mask": [
    {
      "add": false,
      "radius": 12,
      "feather": -1,
      "points": [
        1.5,
        2,
        3,
        4
      ]
    },
    {
      "add": true,
      "radius": 3,
      "feather": 0
    }
  ],
  "skin_smooth": 0.1,
  "spots": [],
  "guides": {
    "crown_y": 120.5
  }
})");
    const EditParams back = *CoreJson::Read<EditParams>(text);
    EXPECT_EQ(back.Light, e.Light);
    EXPECT_EQ(back.Guides, e.Guides);
    ASSERT_EQ(back.Mask->size(), 2u);
    EXPECT_EQ(*(*back.Mask)[0].Points, *(*e.Mask)[0].Points);
    EXPECT_EQ((*back.Mask)[1].Points, nullptr);
    EXPECT_EQ(CoreJson::Write(back), text);
    const MaskStroke bare = *CoreJson::Read<MaskStroke>("{}");
    EXPECT_FALSE(bare.Add);
    EXPECT_EQ(bare.Radius, 0);
    EXPECT_EQ(bare.Points, nullptr);
}

}  // namespace
}  // namespace selvano
