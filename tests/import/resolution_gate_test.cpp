/*
 * Checks how ResolutionGate turns a measured length into a head height in pixels, and that height
 * into a level, flags and user messages. The height is the length times 1.257 times the scale, so
 * inputs are written as a wanted height divided by 1.257 where a limit matters.
 */
#include <gtest/gtest.h>

#include "core/import/resolution_gate.h"

namespace selvano {
namespace {

const std::string kRawAdvice =
    "RAW önerilir: beyaz dengesi/pozlama kurtarma ve saç kenarı için makinede RAW (dikey, en yüksek çözünürlük) "
    "çekin.";
const std::string kSmall = "Baş 200 px'in altında: zemin kesme de güvenilmez.";

TEST(ResolutionGate, LevelsMessagesAndFlags) {
    // 300 * 1.257 = 377.1, below 400 and so red, but still above the 200 limit for unreliable
    // matting. Comparing the whole list also fixes the order: the level message comes before the
    // raw advice.
    const auto red = ResolutionGate::Evaluate(SourceFormat::Jpeg, 300, 24, 1);
    EXPECT_NEAR(red.HeadPx, 377.1, 1e-9);
    EXPECT_EQ(red.Level, GateLevel::Red);
    EXPECT_FALSE(red.MattingUnreliable);
    EXPECT_TRUE(red.RawRecommended);
    EXPECT_EQ(red.Megapixels, 24);
    EXPECT_EQ(red.Messages,
              (std::vector<std::string>{"Çözünürlük yetersiz: baş yüksekliği 377 px (< 400). Resmî çıktı engellenir; "
                                        "daha yakın/yüksek çözünürlükte çekin.",
                                        kRawAdvice}));

    const auto yellow = ResolutionGate::Evaluate(SourceFormat::Raw, 612.4 / 1.257, 24, 1);
    EXPECT_EQ(yellow.Level, GateLevel::Yellow);
    EXPECT_EQ(yellow.Messages,
              (std::vector<std::string>{"Çözünürlük sınırda: baş yüksekliği 612 px (önerilen ≥ 800)."}));

    // Just under 200: the second message is the matting warning, and this format gets no raw
    // advice.
    const auto tiny = ResolutionGate::Evaluate(SourceFormat::Other, 199.9 / 1.257, 2, 1);
    EXPECT_EQ(tiny.Level, GateLevel::Red);
    EXPECT_TRUE(tiny.MattingUnreliable);
    EXPECT_FALSE(tiny.RawRecommended);
    ASSERT_EQ(tiny.Messages.size(), 2u);
    EXPECT_EQ(tiny.Messages[1], kSmall);

    // 1257 px is green, so a raw file has nothing to report, while the PNG below still gets the
    // advice.
    EXPECT_TRUE(ResolutionGate::Evaluate(SourceFormat::Raw, 1000, 24, 1).Messages.empty());
    EXPECT_EQ(ResolutionGate::Evaluate(SourceFormat::Png, 1000, 24, 1).Messages, std::vector<std::string>{kRawAdvice});
    EXPECT_TRUE(ResolutionGate::Evaluate(SourceFormat::Heic, 1000, 24, 1).RawRecommended);
}

TEST(ResolutionGate, ThresholdsAndScale) {
    // Each limit belongs to the better level: exactly 400 is yellow and exactly 800 is green.
    EXPECT_EQ(ResolutionGate::Classify(399.999), GateLevel::Red);
    EXPECT_EQ(ResolutionGate::Classify(400), GateLevel::Yellow);
    EXPECT_EQ(ResolutionGate::Classify(799.999), GateLevel::Yellow);
    EXPECT_EQ(ResolutionGate::Classify(800), GateLevel::Green);
    const auto half = ResolutionGate::Evaluate(SourceFormat::Raw, 200, 6, 2);
    EXPECT_DOUBLE_EQ(half.HeadPx, 2 * ResolutionGate::Evaluate(SourceFormat::Raw, 200, 6, 1).HeadPx);
    EXPECT_STREQ(GateLevelName(GateLevel::Yellow), "yellow");
}

}  // namespace
}  // namespace selvano
