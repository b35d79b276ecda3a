/*
 * Tests a node that hands out weekly job numbers agreed with other computers on a LAN. A harness
 * replaces the surroundings: a clock moved by hand, a store that can be told to fail, and a
 * transport that records what is sent and delivers packets sealed as if from peers. A request
 * first queries the peers, then saves and sends a claim, and ends in a future, so the clock has to
 * be advanced for it to finish. The checks read the node's rows, its saved table, its packets and
 * its warnings. Restarts are played by starting a second harness on the table that the first one
 * saved.
 */
#include "network/job_number_node.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "tests/network/node_harness.h"

namespace selvano {
namespace {

using network::JobState;

const Guid kPeerA = GuidOf("0a000000-0000-4000-8000-000000000001");
const Guid kPeerB = GuidOf("0c000000-0000-4000-8000-000000000002");

// Expected is seen from A: 1 when A wins, 0 when the rows count as the same version.
struct CompareCase {
    const char* Name;
    JobNumberRow A;
    JobNumberRow B;
    int Expected;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.Name; }

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

// Swapping the rows must flip the sign. Otherwise two nodes that received the same rows in a
// different order could keep different winners.
TEST_P(CompareTest, OneOrderForEveryNode) {
    const auto& c = GetParam();
    EXPECT_EQ(JobNumberNode::Compare(c.A, c.B), c.Expected);
    EXPECT_EQ(JobNumberNode::Compare(c.B, c.A), -c.Expected);
}

const Guid k0a = GuidOf("0a000000-0000-4000-8000-000000000000");
const Guid k0b = GuidOf("0b000000-0000-4000-8000-000000000000");
// Same first group; differs only in the last byte, which must count as unsigned.
const Guid kLow = GuidOf("0a000000-0000-4000-8000-00000000007f");
// Read as a signed byte, 0xff would be -1 and sort before 0x7f, which is 127.
const Guid kHigh = GuidOf("0a000000-0000-4000-8000-0000000000ff");

// The order is epoch, then state, then stamp, then owner. Where a higher field decides, A gets the
// worse values below it: the row with epoch 2 wins although it is freed, is stamped 900 against
// 100 and has the larger owner.
INSTANTIATE_TEST_SUITE_P(
    Rows, CompareTest,
    ::
        testing::
            Values(CompareCase{"HigherEpochBeatsSavedState", MakeRow("2507", 1, JobState::Bosaldi, k0b, 900, 2),
                               MakeRow("2507", 1, JobState::Kaydedildi, k0a, 100, 1), 1},
                   CompareCase{"SavedBeatsReserved", MakeRow("2507", 1, JobState::Kaydedildi, k0b, 900),
                               MakeRow("2507", 1, JobState::Ayrildi, k0a, 100), 1},
                   CompareCase{"ReservedBeatsFreed", MakeRow("2507", 1, JobState::Ayrildi, k0b, 900),
                               MakeRow("2507", 1, JobState::Bosaldi, k0a, 100), 1},
                   CompareCase{"SuspendedRanksWithFreed", MakeRow("2507", 1, JobState::Askida, k0b, 100),
                               MakeRow("2507", 1, JobState::Bosaldi, k0b, 100), 0},
                   CompareCase{"EarlierStampWins", MakeRow("2507", 1, JobState::Ayrildi, k0b, 100),
                               MakeRow("2507", 1, JobState::Ayrildi, k0a, 101), 1},
                   CompareCase{"SmallerOwnerWinsATie", MakeRow("2507", 1, JobState::Ayrildi, k0a, 100),
                               MakeRow("2507", 1, JobState::Ayrildi, k0b, 100), 1},
                   CompareCase{"OwnerBytesAreUnsigned", MakeRow("2507", 1, JobState::Ayrildi, kLow, 100),
                               MakeRow("2507", 1, JobState::Ayrildi, kHigh, 100), 1},
                   CompareCase{
                       "SameVersionIgnoresLeaseAndFlag",
                       [] {
                           // Lease and flag are set by hand because they are not part of the
                           // version: rows that differ just in them compare as equal.
                           auto r = MakeRow("2507", 1, JobState::Ayrildi, k0a, 100);
                           r.LeaseMs = 5;
                           r.Temporary = true;
                           return r;
                       }(),
                       MakeRow("2507", 1, JobState::Ayrildi, k0a, 100), 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(JobNumberNodeTest, TimingsAloneAnsweredAndUnanswered) {
    // Alone: one query wait and one claim wait.
    NodeHarness alone;
    alone.Start();
    alone.ClearSent();
    auto first = alone.Node->AllocateAsync("2507");
    // Await returns the clock time that passed: 150 ms waiting for answers to the query and 150 ms
    // waiting for objections to the claim.
    EXPECT_EQ(alone.Await(first), 300);
    EXPECT_EQ(first.get(), (AllocatedNumber{"2507", 1, false}));
    EXPECT_EQ(alone.SentOf(LanMessageType::Query).size(), 1u);
    const auto claims = alone.SentOf(LanMessageType::Claim);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].Entries[0].Epoch, 0);
    EXPECT_EQ(claims[0].Entries[0].State, JobState::Ayrildi);
    EXPECT_TRUE(alone.Warnings.empty());

    // A peer that answers the first query.
    NodeHarness answered;
    answered.Start();
    answered.Pulse(kPeerA);
    answered.ClearSent();
    auto second = answered.Node->AllocateAsync("2507");
    const auto query = answered.SentOf(LanMessageType::Query).at(0);
    EXPECT_EQ(query.Week, "2507");
    // After the week come the full flag, the id of the query answered and the highest sequence the
    // peer knows. With 4 reported, the node takes 5.
    answered.Status(kPeerA, "2507", false, query.QueryId, 4);
    // An answer does not shorten the wait; it makes the number a lasting one instead of a
    // temporary one.
    EXPECT_EQ(answered.Await(second), 300);
    EXPECT_EQ(second.get(), (AllocatedNumber{"2507", 5, false}));

    // A known peer that stays silent: three queries, a temporary number and
    // one warning.
    NodeHarness silent;
    silent.Start();
    silent.Pulse(kPeerA);
    silent.ClearSent();
    auto third = silent.Node->AllocateAsync("2507");
    // Three query waits of 150 ms and one claim wait of 150 ms.
    EXPECT_EQ(silent.Await(third), 600);
    EXPECT_EQ(third.get(), (AllocatedNumber{"2507", 1, true}));
    const auto queries = silent.SentOf(LanMessageType::Query);
    ASSERT_EQ(queries.size(), 3u);
    // The repeats carry the same id, so an answer to any of them fits the request.
    EXPECT_EQ(queries[0].QueryId, queries[2].QueryId);
    EXPECT_EQ(silent.Warnings,
              (std::vector<std::string>{"Ağ yok — diğer bilgisayarlar görünmüyor; iş numarası geçici."}));
    EXPECT_TRUE(silent.Find("2507", 1).Temporary);
}

TEST(JobNumberNodeTest, ReservationTakesTheLowestFreedRowWithItsEpoch) {
    NodeHarness h;
    const std::int64_t now = h.Clock->NowMs();
    std::vector<JobNumberRow> rows;
    for (int s = 1; s <= 7; ++s) rows.push_back(MakeRow("2507", s, JobState::Kaydedildi, kPeerA, now - 1000));
    // The row of sequence s sits at index s - 1. Two rows are freed with different epochs, to show
    // which is taken and that its epoch is kept.
    rows[4] = MakeRow("2507", 5, JobState::Bosaldi, kPeerA, now - 1000, 2);
    rows[2] = MakeRow("2507", 3, JobState::Bosaldi, kPeerA, now - 1000, 1);
    h.Store->Save(rows);
    h.Start();

    auto a = h.Node->AllocateAsync("2507");
    h.Await(a);
    EXPECT_EQ(a.get().Seq, 3);
    const JobNumberRow taken = h.Find("2507", 3);
    // The epoch of the freed row is kept, not raised: at the same epoch a reservation already
    // beats a freed row.
    EXPECT_EQ(taken.Epoch, 1);
    EXPECT_EQ(taken.State, JobState::Ayrildi);
    EXPECT_EQ(taken.Owner, h.Me);

    auto b = h.Node->AllocateAsync("2507");
    h.Await(b);
    EXPECT_EQ(b.get().Seq, 5);
    auto c = h.Node->AllocateAsync("2507");
    h.Await(c);
    // With both freed rows used up, the node goes one past the highest sequence, 7.
    EXPECT_EQ(c.get().Seq, 8);
}

TEST(JobNumberNodeTest, FullWeekFailsThroughTheFuture) {
    NodeHarness h;
    // 46655 is the last sequence a week can hold, and a single saved row there is enough to fill
    // the week, since lower sequences without a row are not handed out.
    h.Store->Save(std::vector{MakeRow("2507", 46655, JobState::Kaydedildi, kPeerA, h.Clock->NowMs())});
    h.Start();
    // The call itself succeeds; whether the week has room is decided after the query, so the error
    // arrives through the future.
    auto f = h.Node->AllocateAsync("2507");
    h.Await(f);
    try {
        f.get();
        FAIL() << "got a number past the last one";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "week is full");
    }
}

// These errors are thrown by the call itself, not put in a future. The steps follow the life of a
// node: not started, running, disposed.
TEST(JobNumberNodeTest, CallerErrorsAreImmediate) {
    NodeHarness h;
    // Builds the node without starting it, which the checks up to Start need.
    h.Make(h.Options());
    try {
        // The node is not started either, yet the week is what gets reported: the argument is
        // checked first.
        h.Node->AllocateAsync("25W7");
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "week must be YYWW");
    }
    try {
        h.Node->AllocateAsync("2507");
        FAIL();
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Start() first");
    }
    EXPECT_THROW(h.Node->Commit("2507", 1), InvalidOperationError);
    h.Node->Start();
    try {
        h.Node->Start();
        FAIL();
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "already started");
    }

    auto f = h.Node->AllocateAsync("2507");
    h.Await(f);
    h.Node->Commit("2507", 1);
    h.ClearSent();
    h.Node->Commit("2507", 1);  // already saved: nothing happens
    EXPECT_TRUE(h.Transport->Sent.empty());
    try {
        // A committed number can no longer be given back.
        h.Node->Release("2507", 1);
        FAIL();
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "2507/1 is not an open reservation of this PC");
    }
    // Sequence 12 now exists in the table, but it belongs to the peer, so knowing the row is not
    // enough to commit it.
    h.Row(kPeerA, LanMessageType::Commit, MakeRow("2507", 12, JobState::Kaydedildi, kPeerA, h.Clock->NowMs()));
    try {
        h.Node->Commit("2507", 12);
        FAIL();
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "2507/12 is not reserved by this PC");
    }

    h.Node->Dispose();
    // A second Dispose has to pass without an error.
    h.Node->Dispose();
    EXPECT_TRUE(h.Transport->Disposed);
    EXPECT_THROW(h.Node->AllocateAsync("2507"), ObjectDisposedError);
    EXPECT_THROW(h.Node->Commit("2507", 1), ObjectDisposedError);
    // The node had been started, so this also shows that being disposed is checked before being
    // already started.
    EXPECT_THROW(h.Node->Start(), ObjectDisposedError);
}

TEST(JobNumberNodeTest, MergeKeepsTheWinnerAndSavesOnlyRealChanges) {
    NodeHarness h;
    h.Start();
    const std::int64_t now = h.Clock->NowMs();
    auto row = MakeRow("2507", 4, JobState::Ayrildi, kPeerA, now);
    row.LeaseMs = now + 1000;
    row.Temporary = true;
    h.Pulse(kPeerA, {row});
    EXPECT_EQ(h.Find("2507", 4), row);
    const int saves = h.Store->Saves;

    // Epoch, state, stamp and owner are unchanged, so this is the same version and just the later
    // lease is taken over, in memory.
    auto renewed = row;
    renewed.LeaseMs = now + 9000;
    h.Pulse(kPeerA, {renewed});
    EXPECT_EQ(h.Find("2507", 4).LeaseMs, now + 9000);
    EXPECT_EQ(h.Store->Saves, saves) << "a lease renewal alone is not saved";

    // Clearing the flag is a real change and costs exactly one save.
    auto cleared = renewed;
    cleared.Temporary = false;
    h.Pulse(kPeerA, {cleared});
    EXPECT_FALSE(h.Find("2507", 4).Temporary);
    EXPECT_EQ(h.Store->Saves, saves + 1);

    // A later stamp loses; a sequence past the last one is ignored.
    h.Pulse(kPeerB, {MakeRow("2507", 4, JobState::Ayrildi, kPeerB, now + 5)});
    EXPECT_EQ(h.Find("2507", 4).Owner, kPeerA);
    h.Pulse(kPeerB, {MakeRow("2507", 46656, JobState::Ayrildi, kPeerB, now)});
    for (const auto& r : h.Node->Rows()) EXPECT_NE(r.Seq, 46656);
    // Sequence 5 shows that the ignored row did not raise the highest sequence either; had it
    // counted, the week would be full.
    auto next = h.Node->AllocateAsync("2507");
    h.Await(next);
    EXPECT_EQ(next.get().Seq, 5);
}

TEST(JobNumberNodeTest, ClaimThatLosesToAStoredRowIsAnsweredWithAConflict) {
    NodeHarness h;
    h.Start();
    const std::int64_t now = h.Clock->NowMs();
    // The saved row has to be in the table before the claim comes, and the packets sent so far are
    // cleared so that just the reaction to the claim is looked at.
    h.Row(kPeerA, LanMessageType::Commit, MakeRow("2507", 2, JobState::Kaydedildi, kPeerA, now));
    h.ClearSent();
    h.Row(kPeerB, LanMessageType::Claim, MakeRow("2507", 2, JobState::Ayrildi, kPeerB, now + 10));
    // The conflict carries the stored row that won, not the claim, so the claiming peer learns who
    // holds the number.
    const auto conflicts = h.SentOf(LanMessageType::Conflict);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].Entries[0].Owner, kPeerA);
    EXPECT_EQ(conflicts[0].Entries[0].State, JobState::Kaydedildi);
}

TEST(JobNumberNodeTest, CancellationReleasesOnlyAClaimedNumber) {
    NodeHarness h;
    h.Start();
    h.ClearSent();
    std::stop_source duringQuery;
    auto q = h.Node->AllocateAsync("2507", duringQuery.get_token());
    // 50 ms is inside the first query wait of 150 ms, before anything is claimed.
    h.Clock->Advance(50);
    duringQuery.request_stop();
    // The future has to be ready as soon as the stop is requested, without the clock moving on.
    ASSERT_TRUE(NodeHarness::Ready(q));
    EXPECT_THROW(q.get(), OperationCanceledError);
    // Without a claim there is nothing to give back, so no release goes out and no row is left.
    for (const auto& m : h.Opened()) EXPECT_EQ(m.Type, static_cast<std::uint8_t>(LanMessageType::Query));
    EXPECT_TRUE(h.Node->Rows().empty());

    std::stop_source duringClaim;
    auto c = h.Node->AllocateAsync("2507", duringClaim.get_token());
    // 200 ms is past the query wait and inside the claim wait, which ends at 300 ms, so the row
    // exists and the claim has been sent.
    h.Clock->Advance(200);
    duringClaim.request_stop();
    EXPECT_THROW(c.get(), OperationCanceledError);
    const JobNumberRow freed = h.Find("2507", 1);
    EXPECT_EQ(freed.State, JobState::Bosaldi);
    // Freeing raises the epoch from 0 to 1. The epoch is compared first, so the freed row beats
    // the copies of the reservation that peers hold, although its state ranks lower.
    EXPECT_EQ(freed.Epoch, 1);
    EXPECT_EQ(h.SentOf(LanMessageType::Release).size(), 1u);
    h.Clock->Advance(1000);  // the disposed timer stays quiet
    EXPECT_EQ(h.Find("2507", 1).State, JobState::Bosaldi);

    // A token that fired before the call.
    std::stop_source early;
    early.request_stop();
    // A token that has already fired does not make the call throw; the error comes through the
    // future here too.
    auto e = h.Node->AllocateAsync("2507", early.get_token());
    EXPECT_THROW(e.get(), OperationCanceledError);
}

TEST(JobNumberNodeTest, SixtyLostClaimsFailTheAllocation) {
    NodeHarness h;
    h.Start();
    h.Pulse(kPeerA);
    // The peer beats every claim with an earlier stamp.
    std::size_t seen = 0;
    int conflicts = 0;
    auto f = h.Node->AllocateAsync("2507");
    // The condition doubles as the peer: whenever it is asked, it reads the packets sent since the
    // last time and answers each claim with a better row.
    h.Clock->AdvanceUntil(
        [&] {
            // Delivering a conflict can make the node send again at once, so the size is read anew
            // on each pass and an index is used, which stays valid when the list grows.
            for (; seen < h.Transport->Sent.size(); ++seen) {
                LanMessage m;
                if (h.Codec.TryOpen(h.Transport->Sent[seen], m) != LanOpenResult::Opened) continue;
                if (m.Type != static_cast<std::uint8_t>(LanMessageType::Claim)) continue;
                auto better = m.Entries[0];
                better.Owner = kPeerA;
                // With the same epoch and state, a stamp one millisecond earlier is enough to win.
                better.StampMs -= 1;
                h.Row(kPeerA, LanMessageType::Conflict, better);
                ++conflicts;
            }
            return NodeHarness::Ready(f);
        },
        120'000);
    ASSERT_TRUE(NodeHarness::Ready(f));
    // The allocation gives up after the sixtieth lost claim instead of trying until the clock
    // limit.
    EXPECT_EQ(conflicts, 60);
    try {
        f.get();
        FAIL();
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "could not reserve a job number");
    }
}

TEST(JobNumberNodeTest, TemporaryNumberClearsAfterEveryLivePeersFullStatus) {
    NodeHarness h;
    h.Start();
    h.Pulse(kPeerA);
    h.Pulse(kPeerB);
    // Both peers are known but stay silent, so the number comes out as temporary.
    auto f = h.Node->AllocateAsync("2507");
    h.Await(f);
    ASSERT_TRUE(f.get().Temporary);

    h.Clock->Advance(10);
    // The query id is 0 because this status answers no query.
    h.Status(kPeerA, "2507", true, 0, 1);
    EXPECT_TRUE(h.Find("2507", 1).Temporary) << "B has not sent a full status";
    h.Status(kPeerB, "2507", false, 0, 1);
    EXPECT_TRUE(h.Find("2507", 1).Temporary) << "a status that is not full does not count";
    h.Status(kPeerB, "2507", true, 0, 1);
    EXPECT_FALSE(h.Find("2507", 1).Temporary);
    bool stored = false;
    // The cleared flag has to reach the store as well, or a restart would load the number as
    // temporary again.
    for (const auto& r : h.Store->Stored()) stored = stored || (r.Seq == 1 && !r.Temporary);
    EXPECT_TRUE(stored);

    // A peer last heard 121 s ago no longer holds a number back.
    auto g = h.Node->AllocateAsync("2507");
    h.Await(g);
    ASSERT_TRUE(g.get().Temporary);
    // Both peers are now past the limit. A is heard again below and counts once more, while B
    // stays silent, so A's full status alone clears the number.
    h.Clock->Advance(121'000);
    h.Pulse(kPeerA);
    h.Status(kPeerA, "2507", true, 0, 2);
    EXPECT_FALSE(h.Find("2507", 2).Temporary);
}

TEST(JobNumberNodeTest, StatusesQueriesAndResynchronisation) {
    NodeHarness h;
    const std::int64_t now = h.Clock->NowMs();
    std::vector<JobNumberRow> rows;
    // Sixty rows need more than one packet. The one row of the week before has a stamp nine days
    // old, to show that the full status leaves that week out.
    for (int s = 1; s <= 60; ++s) rows.push_back(MakeRow("2507", s, JobState::Kaydedildi, kPeerA, now - 60'000));
    rows.push_back(MakeRow("2506", 3, JobState::Ayrildi, kPeerA, now - 9LL * 24 * 3'600'000));
    h.Store->Save(rows);
    h.Start();

    // The start's full status: three packets of one week, the old week left out.
    const auto full = h.SentOf(LanMessageType::Status);
    ASSERT_EQ(full.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& m : full) {
        EXPECT_EQ(m.Week, "2507");
        EXPECT_TRUE(m.Full);
        // Each packet names the highest sequence of the whole week, not of the rows it happens to
        // carry.
        EXPECT_EQ(m.HighestSeq, 60);
        sizes.push_back(m.Entries.size());
    }
    // A packet takes at most 28 rows here: 28 + 28 + 4 = 60.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{28, 28, 4}));

    struct Ask {
        std::string Week;
        std::int32_t Highest;
        std::size_t Rows;
    };
    h.Clock->Advance(1000);
    // The reply lists the reserved row of 2506 but none of the sixty saved rows of 2507, for which
    // it gives just the highest sequence. A week without rows is answered with -1, not with
    // silence.
    for (const auto& ask : {Ask{"2506", 3, 1}, Ask{"2507", 60, 0}, Ask{"2509", -1, 0}}) {
        h.ClearSent();
        h.From(kPeerA, LanMessageType::Query, [&](Wire::Writer& w) {
            w.Week(ask.Week);
            w.U32(77);
        });
        const auto answers = h.SentOf(LanMessageType::Status);
        std::vector<LanMessage> replies;
        for (const auto& a : answers) {
            // Hearing from a peer can also set off a full status, so these are left out and just
            // the direct reply is counted.
            if (!a.Full) replies.push_back(a);
        }
        ASSERT_EQ(replies.size(), 1u) << ask.Week;
        EXPECT_EQ(replies[0].QueryId, 77u);
        EXPECT_EQ(replies[0].HighestSeq, ask.Highest) << ask.Week;
        EXPECT_EQ(replies[0].Entries.size(), ask.Rows) << ask.Week;
    }

    // Lets the silence pass first and then drops what was sent meanwhile, so the count holds just
    // the full statuses that the pulse itself brings about.
    auto fullsAfter = [&](std::int64_t silenceMs) {
        h.Clock->Advance(silenceMs);
        h.ClearSent();
        h.Pulse(kPeerA);
        int n = 0;
        for (const auto& m : h.SentOf(LanMessageType::Status)) n += m.Full ? 1 : 0;
        return n;
    };
    EXPECT_EQ(fullsAfter(30'000), 0);
    // The pulse after 30 s restarted the silence, so this one lasted 36 s: long enough to send the
    // table again, in three packets as at the start.
    EXPECT_EQ(fullsAfter(36'000), 3);
    // A newcomer within 5 s of the last full status does not get another.
    h.ClearSent();
    h.Pulse(kPeerB);
    EXPECT_TRUE(h.SentOf(LanMessageType::Status).empty());
}

TEST(JobNumberNodeTest, HeartbeatsPulseRenewLeasesAndForgetSilentPeers) {
    NodeHarness h;
    h.Start();
    h.Pulse(kPeerA);
    ASSERT_EQ(h.Node->Peers().size(), 1u);
    EXPECT_EQ(h.Node->Peers()[0].Address, "10.0.0.9:47215");
    h.ClearSent();
    h.Clock->Advance(30'000);
    const auto pulses = h.SentOf(LanMessageType::Pulse);
    // The range leaves the exact interval between pulses open.
    EXPECT_GE(pulses.size(), 2u);
    EXPECT_LE(pulses.size(), 3u);
    // The node holds no reservation yet, so its pulses carry no rows.
    for (const auto& p : pulses) EXPECT_TRUE(p.Entries.empty());

    auto f = h.Node->AllocateAsync("2507");
    h.Await(f);
    // A future gives its value once, so the lines below name sequence 1 directly.
    const auto before = h.Find("2507", f.get().Seq).LeaseMs;
    h.Clock->Advance(10'000);
    EXPECT_GT(h.Find("2507", 1).LeaseMs, before);
    // A pulse now carries the open reservation, which is how its longer lease reaches the peers.
    EXPECT_EQ(h.SentOf(LanMessageType::Pulse).back().Entries.size(), 1u);

    // After a day without a packet the peer is dropped from the list.
    h.Clock->Advance(24LL * 3'600'000);
    EXPECT_TRUE(h.Node->Peers().empty());
}

TEST(JobNumberNodeTest, PacketChecksAreCounted) {
    NodeHarness h;
    h.Start();
    // One valid packet is the base for several cases. Each delivery below must end in exactly one
    // counter, so the checks at the end also show in which order the node looks at a packet.
    auto sealed = h.Seal(kPeerA, LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    h.Transport->Deliver(sealed, "x");
    // The same packet again has a counter that was already seen from this peer.
    h.Transport->Deliver(sealed, "x");
    h.Transport->Deliver(h.Transport->Sent.front(), "x");  // own packet looped back
    auto tampered = sealed;
    // Changing one bit breaks the authentication code. The counter of this packet was seen as
    // well, yet it is counted as a bad code and not as a replay, so the code is checked first.
    tampered.back() ^= 1;
    h.Transport->Deliver(tampered, "x");
    // Another studio code gives another key and another mark in the packet. It is counted as
    // foreign, not as a bad code.
    const LanCodec other(Wire::DeriveKey(TestLanKey(), "XYZ"), LanCodec::StudioBytes("XYZ"));
    h.Transport->Deliver(
        other.Seal(7, kPeerA, 99, h.Clock->NowMs(), 5, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); }), "x");
    // The key is right and the counter is new, so the age of six minutes is the sole reason to
    // refuse it.
    h.Transport->Deliver(h.Codec.Seal(7, kPeerA, 100, h.Clock->NowMs() - 6 * 60'000, 6,
                                      [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); }),
                         "x");
    // Three bytes are too short to be a packet.
    h.Transport->Deliver({1, 2, 3}, "x");
    const LanStats s = h.Node->Stats();
    EXPECT_EQ(s.Accepted, 1);
    EXPECT_EQ(s.Replayed, 1);
    EXPECT_EQ(s.Own, 1);
    EXPECT_EQ(s.BadMac, 1);
    EXPECT_EQ(s.ForeignStudio, 1);
    EXPECT_EQ(s.Stale, 1);
    EXPECT_EQ(s.Malformed, 1);
    EXPECT_EQ(s.Sent, static_cast<std::int64_t>(h.Transport->Sent.size()));
}

TEST(JobNumberNodeTest, AnnouncementsTravelWithTheSender) {
    NodeHarness h;
    h.Start();
    JobSavedAnnouncement a{
        "ABC-2507-0A-2",
        "2025/07/ABC-2507-0A",
        "arch-1",
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1'750'000'000'123)),
        {}};
    h.Node->AnnounceJobSaved(a);
    const auto sent = h.SentOf(LanMessageType::JobSaved);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Saved->JobNo, a.JobNo);
    EXPECT_EQ(sent[0].Saved->UpdatedAt, a.UpdatedAt);

    // 401 characters are over the limit for a string in a packet; the error goes straight to the
    // caller.
    a.RelativePath.assign(401, 'x');
    try {
        h.Node->AnnounceJobSaved(a);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "string too long for a LAN packet");
    }

    a.RelativePath = "2025/07/ABC-2507-0B";
    // The body is written field by field, which pins the order on the wire: job number, path,
    // archive id, then the time in milliseconds.
    h.From(kPeerA, LanMessageType::JobSaved, [&](Wire::Writer& w) {
        w.Str(a.JobNo);
        w.Str(a.RelativePath);
        w.Str(a.ArchiveId);
        w.I64(a.UpdatedAt.time_since_epoch().count());
    });
    ASSERT_EQ(h.Saved.size(), 1u);
    auto expected = a;
    // The body does not contain the sender; the node fills it in from the packet that carried the
    // announcement.
    expected.SenderPc = kPeerA;
    EXPECT_EQ(h.Saved[0], expected);
}

TEST(JobNumberNodeTest, DisposeEndsWaitersAndSilencesTheNode) {
    NodeHarness h;
    h.Start();
    auto f = h.Node->AllocateAsync("2507");
    // The waiting request has to be ended here: once the timers stop, nothing else would complete
    // its future and the caller would wait forever.
    h.Node->Dispose();
    ASSERT_TRUE(NodeHarness::Ready(f));
    try {
        f.get();
        FAIL();
    } catch (const ObjectDisposedError& e) {
        EXPECT_STREQ(e.what(), "Cannot access a disposed object.");
        EXPECT_EQ(e.ObjectName(), "JobNumberNode");
    }
    h.ClearSent();
    const LanStats before = h.Node->Stats();
    // A running node would send several pulses in this minute.
    h.Clock->Advance(60'000);
    h.Transport->Disposed = false;  // deliver anyway
    h.Pulse(kPeerA);
    EXPECT_TRUE(h.Transport->Sent.empty());
    // Even the counters stand still: a packet that arrives after Dispose is dropped before it is
    // counted.
    EXPECT_EQ(h.Node->Stats(), before);
}

TEST(JobNumberNodeTest, ANumberWhoseClaimCannotBeSavedIsNeverHandedOut) {
    NodeHarness h;
    h.Start();
    h.Pulse(kPeerA);
    h.Store->FailSaves = true;
    // A row from a peer that cannot be saved either: the request still starts.
    h.Row(kPeerA, LanMessageType::Commit, MakeRow("2507", 1, JobState::Kaydedildi, kPeerA, h.Clock->NowMs()));
    h.ClearSent();
    auto f = h.Node->AllocateAsync("2507");
    const auto query = h.SentOf(LanMessageType::Query).at(0);
    // The answer makes the peer's sequence 1 the highest, so the claim would be for 2.
    h.Status(kPeerA, "2507", false, query.QueryId, 1);
    // 150 ms is the query wait alone. The claim is saved before it is sent, so the failed save
    // ends the request at that point and no peer hears of the number.
    ASSERT_EQ(h.Await(f), 150) << "fails where the claim would have left";
    try {
        f.get();
        FAIL() << "a number whose claim was never saved";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "İş numarası tablosu kaydedilemedi: disk full");
    }
    EXPECT_TRUE(h.SentOf(LanMessageType::Claim).empty());
    // Find gives an empty row for a sequence that is not in the table.
    EXPECT_EQ(h.Find("2507", 2), JobNumberRow{}) << "nothing reserved in memory either";
    // Saving the peer's row and saving the claim both failed, but the user is warned once.
    EXPECT_EQ(h.Warnings, (std::vector<std::string>{"İş numarası tablosu kaydedilemedi: disk full"}));

    // Nothing is left running, while the node goes on answering.
    h.ClearSent();
    // Long enough for a retry that was left behind to show itself as another query or claim.
    h.Clock->Advance(5000);
    EXPECT_TRUE(h.SentOf(LanMessageType::Query).empty());
    EXPECT_TRUE(h.SentOf(LanMessageType::Claim).empty());
    h.From(kPeerA, LanMessageType::Query, [](Wire::Writer& w) {
        w.Week("2507");
        w.U32(9);
    });
    EXPECT_EQ(h.SentOf(LanMessageType::Status).size(), 1u);

    h.Store->FailSaves = false;
    auto g = h.Node->AllocateAsync("2507");
    h.Await(g);
    EXPECT_EQ(g.get().Seq, 2);
    // The row that could not be saved earlier stayed in memory, and the next save that worked
    // wrote the whole table.
    EXPECT_EQ(h.Store->Stored().size(), 2u) << "the peer's row was saved with the claim";
}

TEST(JobNumberNodeTest, ACommitOrReleaseThatCannotBeSavedChangesNothing) {
    NodeHarness h;
    h.Start();
    auto f = h.Node->AllocateAsync("2507");
    h.Await(f);
    const AllocatedNumber n = f.get();
    // A copy from before the failures, to show that the whole row is as it was and not just its
    // state.
    const JobNumberRow reserved = h.Find(n.Week, n.Seq);
    h.Store->FailSaves = true;
    h.ClearSent();
    EXPECT_THROW(h.Node->Commit(n.Week, n.Seq), IoError);
    // The failed commit must have left the reservation open; otherwise this would throw
    // InvalidOperationError and not IoError.
    EXPECT_THROW(h.Node->Release(n.Week, n.Seq), IoError);
    EXPECT_TRUE(h.SentOf(LanMessageType::Commit).empty());
    EXPECT_TRUE(h.SentOf(LanMessageType::Release).empty());
    EXPECT_EQ(h.Find(n.Week, n.Seq), reserved);
    h.Store->FailSaves = false;
    // The same call works once the store does, so a caller can simply try again.
    h.Node->Commit(n.Week, n.Seq);
    EXPECT_EQ(h.Store->Stored().back().State, JobState::Kaydedildi);
    EXPECT_EQ(h.SentOf(LanMessageType::Commit).size(), 1u);
}

TEST(JobNumberNodeTest, ARenumberingWaitsForTheStoreAndThenFinishes) {
    NodeHarness h;
    h.Start();
    auto f = h.Node->AllocateAsync("2507");
    h.Await(f);
    h.Node->Commit("2507", 1);
    h.Store->FailSaves = true;
    auto earlier = h.Find("2507", 1);
    earlier.Owner = kPeerA;
    // Both rows are committed with the same epoch, so the earlier stamp gives number 1 to the peer
    // and our job needs a new number.
    earlier.StampMs -= 1;
    h.ClearSent();
    h.Row(kPeerA, LanMessageType::Commit, earlier);
    // Time for several attempts. No claim may go out and no renumbering may be reported while the
    // new row cannot be saved.
    h.Clock->Advance(5000);
    EXPECT_TRUE(h.Renumbered.empty());
    EXPECT_TRUE(h.SentOf(LanMessageType::Claim).empty());

    h.Store->FailSaves = false;
    // Nothing is delivered here: the node takes the renumbering up again by itself.
    h.Clock->Advance(2000);
    ASSERT_EQ(h.Renumbered.size(), 1u);
    // Number 1 became 2, and the new number is committed at once because the old one was.
    EXPECT_EQ(h.Renumbered[0], (RenumberInfo{"2507", 1, 2, true, true}));
    const auto stored = h.Store->Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Owner, kPeerA);
    EXPECT_FALSE(stored[0].Lost) << "the mark goes with the renumbering";
    EXPECT_EQ(stored[1].State, JobState::Kaydedildi);
    // The new row remembers the old sequence, so a job that still uses the old number can be
    // found.
    EXPECT_EQ(stored[1].OldSeq, 1);
}

// A restart on the table as the last save left it, as after a crash: the
// running node is simply left behind.
void RestartOnTheSavedTable(const NodeHarness& before, NodeHarness& after, std::int64_t clockStepMs = 0) {
    // Just what the store holds crosses over: the table and the limit for the packet counter. Both
    // must be in place before Start, which works from them.
    after.Store->Save(before.Store->Stored());
    after.Store->SaveCounterCeiling(before.Store->LoadCounterCeiling());
    // Brings the new clock one second past the old one. A negative step plays a clock that was set
    // back: -20'000 leaves it 19 s behind.
    after.Clock->Advance(before.Clock->NowMs() - after.Clock->NowMs() + 1000 + clockStepMs);
    after.Start();
}

// The winner's row is saved at once; the renumbering of our job takes another
// 300 to 600 ms. A crash in between must not leave two jobs on one number.
TEST(JobNumberNodeTest, ARestartDuringARenumberingResumesIt) {
    // The job can be committed before it loses its number, while the new one is being looked for,
    // or not at all; the restart has to bring back the right one of these.
    struct Case {
        const char* Name;
        bool CommittedBeforeTheLoss;
        bool CommittedDuringTheRenumbering;
        bool Expected;  // the new number is committed at once
    };
    for (const Case& c : {Case{"reserved", false, false, false}, Case{"committed", true, false, true},
                          Case{"committed_meanwhile", false, true, true}}) {
        SCOPED_TRACE(c.Name);
        NodeHarness before;
        before.Start();
        auto f = before.Node->AllocateAsync("2507");
        before.Await(f);
        ASSERT_EQ(f.get().Seq, 1);
        if (c.CommittedBeforeTheLoss) before.Node->Commit("2507", 1);
        auto earlier = before.Find("2507", 1);
        earlier.Owner = kPeerA;
        // The peer's row is committed, so it beats our reservation by its state. Where ours is
        // committed too, the stamp one millisecond earlier decides.
        earlier.State = JobState::Kaydedildi;
        earlier.StampMs -= 1;
        earlier.LeaseMs = 0;
        before.Row(kPeerA, LanMessageType::Commit, earlier);
        before.Clock->Advance(100);  // inside the window: querying
        // The old number already belongs to the peer, yet the commit is accepted: it is noted for
        // the renumbering and has to survive the restart.
        if (c.CommittedDuringTheRenumbering) before.Node->Commit("2507", 1);
        ASSERT_TRUE(before.Renumbered.empty());

        NodeHarness after;
        RestartOnTheSavedTable(before, after);
        after.Clock->Advance(2000);
        ASSERT_EQ(after.Renumbered.size(), 1u);
        // The restarted node finds the unfinished renumbering in the saved table and ends it
        // without a packet from the peer.
        EXPECT_EQ(after.Renumbered[0], (RenumberInfo{"2507", 1, 2, c.Expected, false}));
        // The job that knows only its old number reaches the new one.
        after.Node->Commit("2507", 1);
        EXPECT_EQ(after.Find("2507", 2).State, JobState::Kaydedildi);
        EXPECT_EQ(after.Find("2507", 2).OldSeq, 1);
        EXPECT_EQ(after.Find("2507", 1).Owner, kPeerA);
        EXPECT_FALSE(after.Find("2507", 1).Lost);

        // A later restart keeps the link and starts nothing again.
        NodeHarness third;
        RestartOnTheSavedTable(after, third);
        third.Clock->Advance(2000);
        EXPECT_TRUE(third.Renumbered.empty());
        // The link from 1 to 2 was saved, so the old number still leads to the job, and committing
        // it again does no harm. Releasing it is refused, since the job is committed.
        third.Node->Commit("2507", 1);
        EXPECT_THROW(third.Node->Release("2507", 1), InvalidOperationError);
    }
}

TEST(JobNumberNodeTest, AReleaseDuringARenumberingIsNotUndoneByARestart) {
    NodeHarness before;
    before.Start();
    auto f = before.Node->AllocateAsync("2507");
    before.Await(f);
    auto earlier = before.Find("2507", 1);
    earlier.Owner = kPeerA;
    // Both rows are reservations here, so again the earlier stamp wins and a renumbering of our
    // row begins.
    earlier.StampMs -= 1;
    before.Row(kPeerA, LanMessageType::Commit, earlier);
    // Called while there is no new number yet. It has to end the renumbering in the saved table
    // too, or the next start would take it up again for a job that is gone.
    before.Node->Release("2507", 1);

    NodeHarness after;
    RestartOnTheSavedTable(before, after);
    after.Clock->Advance(2000);
    EXPECT_TRUE(after.Renumbered.empty());
    // No row of ours may remain, neither under the old number nor under a new one.
    for (const auto& r : after.Node->Rows()) EXPECT_NE(r.Owner, after.Me) << r.Seq;
}

// The counter starts from the clock, so a clock stepped back before a
// restart would start it below what the peers saw, and they would refuse
// every packet as a replay.
TEST(JobNumberNodeTest, PacketCounterClimbsAcrossARestartWithTheClockSteppedBack) {
    NodeHarness before;
    before.Start();
    before.Clock->Advance(3000);  // shorter than the step back
    const std::uint64_t last = before.Opened().back().Counter;
    // The saved limit lies above the counters used so far, so a node that starts from it is higher
    // than anything the peers have seen, whatever the clock says.
    EXPECT_GT(before.Store->LoadCounterCeiling(), last);

    NodeHarness after;
    RestartOnTheSavedTable(before, after, -20'000);
    // Guards the test itself: the new clock has to be behind the old one, or the next check would
    // pass without the saved limit.
    ASSERT_LT(after.Clock->NowMs(), before.Clock->NowMs());
    EXPECT_GT(after.Opened().front().Counter, last);
}

TEST(JobNumberNodeTest, AComputerWithAClockSixMinutesOffIsKnownAndReported) {
    NodeHarness h;
    auto o = h.Options();
    o.FullSyncEvery = std::chrono::hours(1);  // full statuses only on resynchronisation
    h.Make(std::move(o));
    h.Start();
    // Seals a packet with the right key and a rising counter but a shifted time, so the clock is
    // the one thing wrong with it.
    auto skewed = [&](const Guid& peer, std::int64_t offsetMs, LanMessageType type, const BodyWriter& body) {
        h.Transport->Deliver(
            h.Codec.Seal(static_cast<std::uint8_t>(type), peer, h.PeerCounter++, h.Clock->NowMs() + offsetMs, h.Random() >> 1, body),
            "10.0.0.9:47215");
    };
    // The row inside is stamped by the same shifted clock, as it would be on the peer's own
    // computer.
    auto commitOf = [&](const Guid& peer, std::int64_t offsetMs, std::int32_t seq) {
        skewed(peer, offsetMs, LanMessageType::Commit, [&](Wire::Writer& w) {
            Wire::WriteEntry(w, MakeRow("2507", seq, JobState::Kaydedildi, peer, h.Clock->NowMs() + offsetMs));
        });
    };
    // 6 * 60'000 + 40'000 ms is the 6 min 40 s named in the warning. Two such packets count as
    // stale twice but warn once.
    commitOf(kPeerA, 6 * 60'000 + 40'000, 1);
    commitOf(kPeerA, 6 * 60'000 + 40'000, 2);
    EXPECT_EQ(h.Node->Stats().Stale, 2);
    EXPECT_TRUE(h.Node->Rows().empty()) << "its content is not taken";
    // The peer is listed although its packets are refused, so that the user can be told which
    // computer it is.
    ASSERT_EQ(h.Node->Peers().size(), 1u);
    EXPECT_EQ(h.Warnings, (std::vector<std::string>{
                              "Saat farkı: 0a000000 bilgisayarının (10.0.0.9:47215) saati bu bilgisayarınkinden 6 dk "
                              "40 sn ileri; paketleri alınmıyor, iş numaraları saatler düzelene kadar geçici."}));

    // A packet accepted once, sent again later, is no sign of a clock.
    h.Pulse(kPeerB);
    const auto old = h.Seal(kPeerB, LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    h.Transport->Deliver(old, "10.0.0.8:47215");
    h.Clock->Advance(6 * 60'000);
    h.Transport->Deliver(old, "10.0.0.8:47215");
    h.Warnings.clear();
    commitOf(kPeerB, 0, 3);  // B, in time, keeps the peer map alive
    // A is now seven minutes behind instead of ahead. It has been reported already, so the change
    // brings no second warning.
    skewed(kPeerA, -7 * 60'000, LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    // The text after the check is evaluated just when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(h.Warnings.empty()) << h.Warnings.front();

    // Numbers stay temporary although B answers, and no "no network" warning.
    h.ClearSent();
    auto f = h.Node->AllocateAsync("2507");
    // B knows sequences up to 3, so the next is 4. The number is temporary all the same, because A
    // is known but cannot be heard.
    h.Status(kPeerB, "2507", false, h.SentOf(LanMessageType::Query).at(0).QueryId, 3);
    h.Await(f);
    const AllocatedNumber n = f.get();
    EXPECT_EQ(n, (AllocatedNumber{"2507", 4, true}));
    EXPECT_TRUE(h.Warnings.empty());
    // B's full status would be enough if B were the only peer; A still holds the number back.
    h.Status(kPeerB, "2507", true, 0, 4);
    EXPECT_TRUE(h.Find("2507", 4).Temporary) << "A has not confirmed it";

    // A's clock is set right: it is heard again, gets our table, and its full
    // status clears the number.
    h.Clock->Advance(5000);
    h.ClearSent();
    // Sealed with the right time, so it is accepted and ends A's time as a computer with a wrong
    // clock.
    h.Pulse(kPeerA);
    EXPECT_FALSE(h.SentOf(LanMessageType::Status).empty()) << "a full status for the computer that is back";
    h.Status(kPeerA, "2507", true, 0, 4);
    EXPECT_FALSE(h.Find("2507", 4).Temporary);
    // A clock at the window's edge, passing and failing by turns, is not
    // reported again and again.
    h.Warnings.clear();
    // One millisecond past the five minutes that are allowed.
    skewed(kPeerA, 300'001, LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    EXPECT_TRUE(h.Warnings.empty());

    // Behind instead of ahead, days off.
    const Guid kPeerC = GuidOf("0d000000-0000-4000-8000-000000000003");
    h.Warnings.clear();
    // Two days and three hours behind: the warning names days and hours for such a distance, and
    // "geri" instead of "ileri". This peer is new, so it gets a warning of its own.
    skewed(kPeerC, -(2 * 86'400'000 + 3 * 3'600'000), LanMessageType::Pulse,
           [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    ASSERT_EQ(h.Warnings.size(), 1u);
    EXPECT_NE(h.Warnings[0].find("0d000000 bilgisayarının (10.0.0.9:47215) saati bu bilgisayarınkinden 2 gün 3 sa geri"),
              std::string::npos)
        << h.Warnings[0];
}

}  // namespace
}  // namespace selvano
