/*
 * Checks that no two jobs end up with the same number, in simulated time. The seeded tests hand
 * whole runs to RunLanSimulation and judge them by the counters in its result, which is streamed
 * into each failed check. The partition tests instead build a Pair, cut or heal its segment by
 * hand and move the shared SimClock between the steps, so the order of claims and commits is
 * fixed. They then compare the rows in both nodes' tables with the Renumbered events collected on
 * each side.
 */
#include "tests/network/lan_simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "core/base/errors.h"
#include "network/job_number_node.h"
#include "tests/network/node_harness.h"
#include "tests/network/sim_lan.h"

namespace selvano {
namespace {

using network::JobState;

class LanSimulationTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(LanSimulationTest, LossyDuplicatingSegmentNeverHandsOutANumberTwice) {
    LanSimulationOptions o;
    o.Seed = GetParam();
    const LanSimulationResult r = RunLanSimulation(o);
    // Each request must end exactly once, with a number or a failure, so the sum is the default of
    // 300 allocations whatever the split: 290 + 10 passes, 289 + 10 means a request went missing.
    EXPECT_EQ(r.Allocated + r.Fallbacks, 300) << r;
    EXPECT_EQ(r.Unfinished, 0) << r;
    EXPECT_EQ(r.Duplicates, 0) << r;
    EXPECT_EQ(r.CommitFailures, 0) << r;
    EXPECT_EQ(r.Disagreements, 0) << r;
    // A run that dropped nothing would pass the checks above without having tested loss.
    EXPECT_GT(r.Dropped, 0) << r;
}

TEST_P(LanSimulationTest, SplitSegmentConvergesAfterTheHeal) {
    LanSimulationOptions o;
    o.Seed = GetParam();
    o.Nodes = 4;
    o.Allocations = 120;
    // With the default two groups, node 0 is alone against nodes 1 to 3. The 120 requests come 50
    // ms apart on average, about 6 s in all, so they fall mostly inside these 10 s.
    o.PartitionMs = 10'000;
    const LanSimulationResult r = RunLanSimulation(o);
    EXPECT_EQ(r.Unfinished, 0) << r;
    EXPECT_EQ(r.Duplicates, 0) << r;
    EXPECT_EQ(r.Disagreements, 0) << r;
    // This check and the next make sure the two sides really clashed; otherwise zero duplicates
    // could come from a run with nothing to repair.
    EXPECT_GT(r.Temporary, 0) << r;
    EXPECT_GT(r.Renumberings, 0) << r;
    EXPECT_EQ(r.TemporaryLeft, 0) << r;
}

INSTANTIATE_TEST_SUITE_P(Seeds, LanSimulationTest, ::testing::Values(1, 2, 3));

// A few seeds of each adversarial scenario; lan_sim sweeps hundreds
// (the slow test network.lan_sim_sweep).
class LanScenarioTest : public ::testing::TestWithParam<std::tuple<std::string, std::uint64_t>> {};

TEST_P(LanScenarioTest, NoNumberIsHeldTwice) {
    // Not a structured binding: clang 14 cannot capture one in the lambda.
    const std::string& name = std::get<0>(GetParam());
    const std::uint64_t seed = std::get<1>(GetParam());
    const auto& all = LanScenarios();
    auto scenario = std::find_if(all.begin(), all.end(), [&](const LanScenario& s) { return s.Name == name; });
    // Stops before the iterator is dereferenced, so a name in the list below that LanScenarios()
    // lacks fails here.
    ASSERT_NE(scenario, all.end());
    const LanSimulationOptions o = ScenarioRun(*scenario, seed);
    const LanSimulationResult r = RunLanSimulation(o);
    EXPECT_TRUE(r.Sound()) << r;
    EXPECT_EQ(r.Duplicates, 0) << r;
    // Falling back is allowed, but not as the usual outcome: of 300 requests at least 151 must win
    // a number.
    EXPECT_GT(r.Allocated, o.Allocations / 2) << r;
    // The scenario's trouble did happen.
    EXPECT_EQ(r.Restarts > 0, o.Restarts > 0) << r;
    // Works in both directions: a warning without a large offset fails too. Clocks are off by -X
    // or +X, so two computers can differ by 2X; at X = 200,000 ms that is 400 s.
    EXPECT_EQ(r.ClockWarnings > 0, o.ClockOffsetMs > 150'000) << r;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LanScenarioTest,
                         ::testing::Combine(::testing::Values("restarts", "clocks60", "clocks400", "stepback", "store"),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                             // Gives names such as restarts_1. GoogleTest accepts only letters,
                             // digits and underscores here, so scenario names must keep to them.
                             return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                         });

TEST(LanSimulationRepeatTest, SameSeedSameRun) {
    LanSimulationOptions o;
    o.Seed = 42;
    o.Allocations = 60;
    std::ostringstream first, second;
    RunLanSimulation(o, &first);
    RunLanSimulation(o, &second);
    // Two empty traces would also be equal, so the comparison below counts only when something was
    // printed.
    EXPECT_FALSE(first.str().empty());
    EXPECT_EQ(first.str(), second.str());
}

// Two nodes on one simulated segment.
struct Pair {
    std::shared_ptr<SimClock> Clock = std::make_shared<SimClock>();
    // Takes Clock, so it must stay declared after it: members are initialized in the order of
    // declaration.
    SimNetwork Net{Clock, {}, 5};
    std::unique_ptr<JobNumberNode> A, B;
    std::vector<RenumberInfo> RenumberedA, RenumberedB;
    std::size_t PeersSeenInHandler = 0;

    Pair() {
        A = Make("0a000000-0000-4000-8000-00000000000a", "10.0.0.1", RenumberedA, 1);
        B = Make("0b000000-0000-4000-8000-00000000000b", "10.0.0.2", RenumberedB, 2);
        A->Start();
        B->Start();
        Clock->Advance(1000);
    }

    std::unique_ptr<JobNumberNode> Make(const char* id, const char* address, std::vector<RenumberInfo>& log, int seed) {
        JobNumberNodeOptions o;
        o.Studio = "ABC";
        o.LanKey = TestLanKey();
        o.PcId = GuidOf(id);
        o.Clock = Clock;
        o.Random.seed(static_cast<std::uint64_t>(seed));
        auto node = std::make_unique<JobNumberNode>(std::move(o), Net.Join(address),
                                                    std::make_shared<InMemoryJobNumberStore>());
        // The raw pointer stays valid after the return, because moving the unique_ptr hands over
        // ownership and leaves the node where it is. A reference to the local variable would
        // dangle.
        JobNumberNode* self = node.get();
        node->OnRenumbered([&log, self, this](const RenumberInfo& r) {
            log.push_back(r);
            PeersSeenInHandler = self->Peers().size();  // the node's lock is free here
        });
        return node;
    }

    // Moves simulated time, at most 10 s of it, until the request is answered; nothing else in the
    // test advances the clock meanwhile.
    AllocatedNumber Allocate(JobNumberNode& node) {
        auto f = node.AllocateAsync("2507");
        Clock->AdvanceUntil([&] { return NodeHarness::Ready(f); }, 10'000);
        return f.get();
    }

    // Looks at the number alone, which is enough because the tests here use a single week. A
    // missing row comes back default-constructed, so callers compare its fields.
    static JobNumberRow RowOf(const JobNumberNode& node, std::int32_t seq) {
        for (const auto& r : node.Rows()) {
            if (r.Seq == seq) return r;
        }
        return {};
    }
};

TEST(PartitionTest, LaterCommitLosesItsNumberAndGetsANewCommittedOne) {
    Pair p;
    p.Net.Partition({{0}, {1}});
    const AllocatedNumber a = p.Allocate(*p.A);
    const AllocatedNumber b = p.Allocate(*p.B);
    // Neither side can hear the other, so both start at the first number. This is the clash the
    // rest of the test resolves.
    ASSERT_EQ(a.Seq, 1);
    ASSERT_EQ(b.Seq, 1);
    EXPECT_TRUE(a.Temporary);
    EXPECT_TRUE(b.Temporary);
    p.A->Commit("2507", 1);
    // The gap decides the winner: A commits 1000 ms before B, so A keeps number 1 and B has to
    // move.
    p.Clock->Advance(1000);
    p.B->Commit("2507", 1);

    p.Net.Heal();
    p.Clock->Advance(90'000);

    // Only the side that loses its number gets an event; the winner's job is left alone.
    EXPECT_TRUE(p.RenumberedA.empty());
    ASSERT_EQ(p.RenumberedB.size(), 1u);
    const RenumberInfo r = p.RenumberedB[0];
    EXPECT_EQ(r.Week, "2507");
    EXPECT_EQ(r.OldSeq, 1);
    EXPECT_EQ(r.NewSeq, 2);
    EXPECT_TRUE(r.Committed);
    EXPECT_EQ(p.PeersSeenInHandler, 1u);
    for (const auto* node : {p.A.get(), p.B.get()}) {
        const auto one = Pair::RowOf(*node, 1);
        const auto two = Pair::RowOf(*node, 2);
        EXPECT_EQ(one.Owner, p.A->PcId());
        EXPECT_EQ(one.State, JobState::Kaydedildi);
        EXPECT_EQ(two.Owner, p.B->PcId());
        EXPECT_EQ(two.State, JobState::Kaydedildi);
        EXPECT_FALSE(two.Temporary);
    }
    EXPECT_EQ(Pair::RowOf(*p.B, 2).OldSeq, 1);
    // The job that still knows its old number reaches the new one.
    p.B->Commit("2507", 1);
    // The old number still leads to B's job: committing it again is accepted, while releasing the
    // already committed job throws.
    EXPECT_THROW(p.B->Release("2507", 1), InvalidOperationError);
}

TEST(PartitionTest, ReleaseDuringRenumberingFreesTheNewNumber) {
    Pair p;
    p.Net.Partition({{0}, {1}});
    ASSERT_EQ(p.Allocate(*p.A).Seq, 1);
    ASSERT_EQ(p.Allocate(*p.B).Seq, 1);
    // Only A commits. B's job is merely holding number 1, so it is the one that must give way
    // after the heal.
    p.A->Commit("2507", 1);
    p.Net.Heal();
    // Stops at the first moment B's own table shows A as the owner. Advancing a fixed time instead
    // could let the renumbering finish before the release below.
    ASSERT_TRUE(p.Clock->AdvanceUntil([&] { return Pair::RowOf(*p.B, 1).Owner == p.A->PcId(); }, 90'000));
    // B's renumbering has just started; the job is cancelled meanwhile.
    p.B->Release("2507", 1);
    p.Clock->Advance(5000);
    ASSERT_EQ(p.RenumberedB.size(), 1u);
    EXPECT_EQ(p.RenumberedB[0].NewSeq, 2);
    EXPECT_FALSE(p.RenumberedB[0].Committed);
    // Read from A's table, so this also proves that the release travelled across the segment.
    const auto freed = Pair::RowOf(*p.A, 2);
    EXPECT_EQ(freed.State, JobState::Bosaldi);
    // Freeing the number counts its epoch up, from 0 for a first use to 1.
    EXPECT_EQ(freed.Epoch, 1);
    // The freed number goes to the next job.
    EXPECT_EQ(p.Allocate(*p.A).Seq, 2);
}

TEST(PartitionTest, SimultaneousClaimsGoToTheEarlierStamp) {
    Pair p;
    auto fa = p.A->AllocateAsync("2507");
    p.Clock->Advance(1);
    // Taken after A's head start of 1 ms, so tookB measures B's request alone.
    const std::int64_t start = p.Clock->NowMs();
    auto fb = p.B->AllocateAsync("2507");
    p.Clock->AdvanceUntil([&] { return NodeHarness::Ready(fa) && NodeHarness::Ready(fb); }, 10'000);
    const std::int64_t tookB = p.Clock->NowMs() - start;
    EXPECT_EQ(fa.get().Seq, 1);
    EXPECT_EQ(fb.get().Seq, 2);
    // Query and claim waits, a lost claim, 20 to 80 ms of back-off, again.
    EXPECT_GE(tookB, 620);
    // The waits of both rounds add up to a fixed 600 ms. With the back-off that gives 620 to 680
    // ms, plus 5 ms of slack for the clock's steps.
    EXPECT_LE(tookB, 680 + 5);
}

}  // namespace
}  // namespace selvano
