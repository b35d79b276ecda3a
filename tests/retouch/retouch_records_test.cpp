/*
 * Pins down how RetouchParams behaves as a value: the biometric limits and the reasons given for
 * passing them, the clamp to those limits, equality, and the JSON form. The limit tests go through
 * Reasons, which also checks that the verdict and the list of reasons agree. No image is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/retouch/retouch_params.h"

namespace selvano {
namespace {

std::vector<std::string> Reasons(const RetouchParams& p) {
    // The stale entry shows that IsBiometricSafe replaces the caller's list rather than appending
    // to it.
    std::vector<std::string> r{"stale"};
    const bool safe = p.IsBiometricSafe(r);
    EXPECT_EQ(safe, r.empty());
    return r;
}

TEST(RetouchParams, DefaultsAreSafeAndClampKeepsThem) {
    const RetouchParams d;
    EXPECT_TRUE(Reasons(d).empty());
    EXPECT_EQ(d.ClampForBiometric(), d);
    EXPECT_TRUE(Reasons(RetouchParams::None()).empty());
    const RetouchParams n = RetouchParams::None();
    for (double v : {n.EyeSharpen, n.LipSharpen, n.SkinSmooth, n.BrowSharpen, n.Contrast, n.Clarity, n.SkinEven}) {
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(n.Spots, nullptr);
}

TEST(RetouchParams, SharpnessFactorAndItsClamp) {
    // The factor scales the three sharpening strengths and leaves skin smoothing alone. Eyes go
    // from 1.6 to 3.2, past the limit of 2.5, while lips and brows reach 2.0 and pass through the
    // clamp unchanged.
    const RetouchParams twice = RetouchParams{}.WithSharpness(2);
    EXPECT_EQ(twice.EyeSharpen, 3.2);
    EXPECT_EQ(twice.LipSharpen, 2.0);
    EXPECT_EQ(twice.BrowSharpen, 2.0);
    EXPECT_EQ(twice.SkinSmooth, 0.25);
    EXPECT_EQ(Reasons(twice), std::vector<std::string>{"netleştirme sınırın üstünde"});
    const RetouchParams c = twice.ClampForBiometric();
    EXPECT_EQ(c.EyeSharpen, 2.5);
    EXPECT_EQ(c.LipSharpen, 2.0);
    EXPECT_EQ(c.BrowSharpen, 2.0);
}

TEST(RetouchParams, ReasonsInOrderAndLimitsInclusive) {
    RetouchParams p;
    p.SkinSmooth = 0.45;
    p.SkinEven = 0.6;
    // Here the lips are over the limit, in the test above the eyes; both give the same sharpening
    // reason.
    p.LipSharpen = 2.6;
    EXPECT_EQ(Reasons(p), (std::vector<std::string>{"cilt yumuşatma 0.45 > 0.30", "netleştirme sınırın üstünde",
                                                    "cilt gölge doldurma 0.60 > 0.50"}));
    // A value equal to its limit is still safe, so the clamp must hand it back unchanged.
    RetouchParams atLimit;
    atLimit.SkinSmooth = 0.3;
    atLimit.EyeSharpen = atLimit.LipSharpen = atLimit.BrowSharpen = 2.5;
    atLimit.SkinEven = 0.5;
    EXPECT_TRUE(Reasons(atLimit).empty());
    EXPECT_EQ(atLimit.ClampForBiometric(), atLimit);
}

TEST(RetouchParams, EqualityNaNAndSpotListIdentity) {
    RetouchParams a;
    RetouchParams b;
    // NaN differs from itself under plain ==, so this needs an equality that treats two NaNs as
    // the same value.
    a.Contrast = b.Contrast = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(a, b);
    a.Spots = MakeList<SpotHeal>({{1, 2, 3}});
    // Equal contents in a separate list do not count as equal: spot lists compare by identity.
    // Derived copies must therefore keep the same list, as the last two checks require.
    b.Spots = MakeList<SpotHeal>({{1, 2, 3}});
    EXPECT_NE(a, b);
    b.Spots = a.Spots;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.WithSharpness(3).Spots, a.Spots);
    EXPECT_EQ(a.ClampForBiometric().Spots, a.Spots);
}

TEST(RetouchParams, JsonForm) {
    RetouchParams p;
    p.Spots = MakeList<SpotHeal>({{10.5f, 20, 3}});
    EXPECT_EQ(CoreJson::Write(p), R"({
  "eye_sharpen": 1.6,
  "lip_sharpen": 1,
  "skin_smooth": 0.25,
  "spots": [
    {
      "x": 10.5,
      "y": 20,
      "radius": 3
    }
  ],
  "brow_sharpen": 1,
  "contrast": 0.12,
  "clarity": 0.35,
  "skin_even": 0.35
})");
    // Absent keys keep their defaults, so an empty object reads as default parameters.
    const RetouchParams none = *CoreJson::Read<RetouchParams>("{}");
    EXPECT_EQ(none, RetouchParams{});
    const RetouchParams empty = *CoreJson::Read<RetouchParams>(R"({"spots": [], "clarity": 0})");
    // An explicit empty array gives a list with no entries, which is distinct from a null list.
    ASSERT_NE(empty.Spots, nullptr);
    EXPECT_TRUE(empty.Spots->empty());
    EXPECT_EQ(empty.Clarity, 0);
    EXPECT_NE(empty, none);
    const SpotHeal s = *CoreJson::Read<SpotHeal>(R"({"y": 4})");
    EXPECT_EQ(s, (SpotHeal{0, 4, 0}));
}

}  // namespace
}  // namespace selvano
