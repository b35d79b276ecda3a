/*
 * Checks the grouping of frames by face similarity and capture time on small hand-made vectors, so
 * no model or photo is needed. Frame and At build the input, and Cos gives a vector at a chosen
 * similarity to (1, 0), which makes distances easy to work out by hand. The tests cover the
 * distance formula, the merge threshold, ties, output order and the text form of an embedding.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/analyze/face_grouper.h"

namespace selvano {
namespace {

using Strings = std::vector<std::string>;

// Tests depend on differences between these times, not on the base. Fractions of a second are cut
// to the tick length, and negative seconds are allowed.
DateTimeOffset At(double seconds) {
    DateTimeOffset t;
    t.Utc += std::chrono::duration_cast<DateTimeOffset::Ticks>(std::chrono::duration<double>(1.8e9 + seconds));
    t.Offset = std::chrono::minutes(180);
    return t;
}

// An empty vector leaves the embedding unset, which stands for a frame without a face; omitted
// seconds leave the time unset.
GroupFrame Frame(std::string name, std::vector<float> e, std::optional<double> seconds = std::nullopt) {
    GroupFrame f;
    f.Name = std::move(name);
    if (!e.empty()) f.Embedding = FaceEmbedding(std::move(e));
    if (seconds) f.Taken = At(*seconds);
    return f;
}

// Unit vector of cosine c with (1, 0).
std::vector<float> Cos(double c) { return {static_cast<float>(c), static_cast<float>(std::sqrt(1 - c * c))}; }

TEST(FaceGrouper, NothingToGroup) {
    EXPECT_EQ(FaceGrouper::Group({}), GroupingResult{});
    std::vector<GroupFrame> frames{Frame("b", {}), Frame("a", {})};
    GroupingResult r = FaceGrouper::Group(frames);
    EXPECT_TRUE(r.Groups.empty());
    // Unassigned frames keep their input order and are not sorted by name.
    EXPECT_EQ(r.Unassigned, (Strings{"b", "a"}));
}

TEST(FaceGrouper, Cases) {
    struct Case {
        const char* Name;
        std::vector<GroupFrame> Frames;
        std::vector<FrameGroup> Want;
    };
    // Some inputs are deliberately out of order, while the expected groups are sorted. In the tie
    // case a and c are 1 - 0.55 * 0.55 = 0.6975 apart; the mean of that and 0.45 is the 0.574
    // quoted there.
    const std::vector<Case> cases{
        {"single", {Frame("a", {1, 0})}, {{1, {"a"}, 0.8, "Kişi 1"}}},
        // 1 - 0.8 + 0.22 * 3 / 90 - 0.12 = 0.0873
        {"burst_pair", {Frame("b", Cos(0.8), 3), Frame("a", {1, 0}, 0)}, {{1, {"a", "b"}, 0.92, "Kişi 1"}}},
        // 1 - 0.1 + 0.22 = 1.12
        {"far_apart",
         {Frame("a", {1, 0}, 0), Frame("b", Cos(0.1), 600)},
         {{1, {"a"}, 0.8, "Kişi 1"}, {2, {"b"}, 0.8, "Kişi 2"}}},
        // a-b and b-c tie at 0.45; the pair found first merges, after which
        // c is too far from the pair (link 0.574).
        {"tie_first_pair_wins",
         {Frame("c", {0, 0.55f, 0.835165f}), Frame("a", {0.835165f, 0.55f, 0}), Frame("b", {0, 1, 0})},
         {{1, {"a", "b"}, 0.16, "Kişi 1"}, {2, {"c"}, 0.14, "Kişi 2"}}},
    };
    for (const Case& c : cases) {
        GroupingResult r = FaceGrouper::Group(c.Frames);
        // Must be an ASSERT, as the loop indexes Want with positions from r.Groups.
        ASSERT_EQ(r.Groups.size(), c.Want.size()) << c.Name;
        for (std::size_t i = 0; i < r.Groups.size(); ++i) {
            EXPECT_EQ(r.Groups[i].Frames, c.Want[i].Frames) << c.Name;
            EXPECT_EQ(r.Groups[i].Id, c.Want[i].Id) << c.Name;
            EXPECT_EQ(r.Groups[i].Label, c.Want[i].Label) << c.Name;
            // The tolerance is far below the float error of the inputs, so the confidence has to
            // come out rounded to two decimals.
            EXPECT_NEAR(r.Groups[i].Confidence, c.Want[i].Confidence, 1e-12) << c.Name;
        }
        EXPECT_TRUE(r.Unassigned.empty());
    }
}

TEST(FaceGrouper, LinkEqualToThresholdMerges) {
    std::vector<GroupFrame> frames{Frame("a", {1, 0}), Frame("b", Cos(0.48))};
    GroupingOptions o;
    o.Threshold = FaceGrouper::Distance(frames[0], frames[1], o);
    EXPECT_EQ(FaceGrouper::Group(frames, o).Groups.size(), 1u);
    // The next smaller double is enough to keep the two apart, which pins the comparison as
    // inclusive.
    o.Threshold = std::nextafter(o.Threshold, 0.0);
    EXPECT_EQ(FaceGrouper::Group(frames, o).Groups.size(), 2u);
}

TEST(FaceGrouper, OrderByTimeThenName) {
    // Orthogonal faces never merge, so the group order is the sorted order.
    std::vector<GroupFrame> frames{
        Frame("Z_none", {1, 0, 0, 0, 0}), Frame("IMG_9", {0, 1, 0, 0, 0}, 10), Frame("noface", {}, 0),
        Frame("A_none", {0, 0, 1, 0, 0}), Frame("IMG_10", {0, 0, 0, 1, 0}, 10), Frame("B", {0, 0, 0, 0, 1}, 9),
    };
    GroupingResult r = FaceGrouper::Group(frames);
    Strings order;
    for (const auto& g : r.Groups) order.push_back(g.Frames.at(0));
    // B at 9 s precedes the two frames at 10 s, whose names are compared by character, so IMG_10
    // comes before IMG_9. Frames without a time follow, by name.
    EXPECT_EQ(order, (Strings{"B", "IMG_10", "IMG_9", "A_none", "Z_none"}));
    EXPECT_EQ(r.Unassigned, Strings{"noface"});
}

TEST(FaceGrouper, TimeTermsNeedBothTimes) {
    GroupingOptions o;
    GroupFrame a = Frame("a", Cos(0.5), 0);
    GroupFrame b = Frame("b", {1, 0});
    EXPECT_NEAR(FaceGrouper::Distance(a, b, o), 0.5, 1e-6);
    b.Taken = At(2);
    EXPECT_NEAR(FaceGrouper::Distance(a, b, o), 0.5 + 0.22 * 2 / 90 - 0.12, 1e-6);
    b.Taken = At(8);  // no longer a burst
    EXPECT_NEAR(FaceGrouper::Distance(a, b, o), 0.5 + 0.22 * 8 / 90, 1e-6);
    // The gap counts without its sign and its share stops at 0.22: 900 s gives 0.5 + 0.22 = 0.72,
    // not 0.5 + 2.2.
    b.Taken = At(-900);
    EXPECT_NEAR(FaceGrouper::Distance(a, b, o), 0.72, 1e-6);
}

// Face vectors must not leak into logs or test output, so both text forms print a fixed word. An
// empty embedding compares as 0 and does not fail.
TEST(FaceEmbedding, TextFormHidesValues) {
    FaceEmbedding e({0.6f, 0.8f});
    EXPECT_EQ(e.ToString(), "FaceEmbedding(gizli)");
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "FaceEmbedding(gizli)");
    EXPECT_NEAR(e.Cosine(e), 1, 1e-7);
    EXPECT_EQ(FaceEmbedding().Cosine(e), 0);
}

}  // namespace
}  // namespace selvano
