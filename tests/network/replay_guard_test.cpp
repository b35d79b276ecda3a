#include "network/replay_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>

namespace selvano {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'750'000'000'000;
const Guid kA = *Guid::Parse("00000000-0000-0000-0000-00000000000a");
const Guid kB = *Guid::Parse("00000000-0000-0000-0000-00000000000b");

class ReplayGuardTest : public ::testing::Test {
protected:
    // Every packet with its own nonce unless the test gives one.
    ReplayResult Check(std::uint64_t counter, std::int64_t dt = 0) { return guard.Check(kA, counter, kNow + dt, nonce++, kNow); }

    ReplayGuard guard{5min, 2048};
    std::uint64_t nonce = 1;
};

TEST_F(ReplayGuardTest, CounterWindowIs64Wide) {
    ASSERT_EQ(Check(1000), ReplayResult::Accepted);
    EXPECT_EQ(Check(937), ReplayResult::Accepted);  // d = 63
    EXPECT_EQ(Check(937), ReplayResult::Replayed);
    EXPECT_EQ(Check(936), ReplayResult::Replayed);  // d = 64
    EXPECT_EQ(Check(1000), ReplayResult::Replayed);
    EXPECT_EQ(Check(1001), ReplayResult::Accepted);
    EXPECT_EQ(Check(1001), ReplayResult::Replayed);
    EXPECT_EQ(Check(999), ReplayResult::Accepted);
    // Another sender has its own window.
    EXPECT_EQ(guard.Check(kB, 1000, kNow, nonce++, kNow), ReplayResult::Accepted);
}

TEST_F(ReplayGuardTest, JumpOf64OrMoreStartsAFreshWindow) {
    ASSERT_EQ(Check(100), ReplayResult::Accepted);
    ASSERT_EQ(Check(101), ReplayResult::Accepted);
    ASSERT_EQ(Check(165), ReplayResult::Accepted);  // d = 64 from 101
    for (std::uint64_t c = 102; c < 165; ++c) EXPECT_EQ(Check(c), ReplayResult::Accepted) << c;
    for (std::uint64_t c = 102; c <= 165; ++c) EXPECT_EQ(Check(c), ReplayResult::Replayed) << c;
    EXPECT_EQ(Check(101), ReplayResult::Replayed);  // now 64 below
    // Unsigned order: the largest counter is above every other.
    EXPECT_EQ(Check(~std::uint64_t{0}), ReplayResult::Accepted);
    EXPECT_EQ(Check(165), ReplayResult::Replayed);
}

TEST_F(ReplayGuardTest, SameNonceIsReplayedEvenWithANewCounter) {
    ASSERT_EQ(guard.Check(kA, 1, kNow, 77, kNow), ReplayResult::Accepted);
    EXPECT_EQ(guard.Check(kA, 2, kNow, 77, kNow), ReplayResult::Replayed);
    // The refused packet changed nothing: counter 2 is still free.
    EXPECT_EQ(guard.Check(kA, 2, kNow, 78, kNow), ReplayResult::Accepted);
    EXPECT_EQ(guard.Check(kB, 1, kNow, 77, kNow), ReplayResult::Accepted);
}

TEST_F(ReplayGuardTest, TimeWindowIsFiveMinutesInclusive) {
    struct Case {
        std::int64_t dt;
        ReplayResult expected;
    };
    std::uint64_t counter = 10;
    for (const Case& c : {Case{300'000, ReplayResult::Accepted}, Case{-300'000, ReplayResult::Accepted},
                          Case{300'001, ReplayResult::Stale}, Case{-300'001, ReplayResult::Stale},
                          Case{INT64_MIN / 2, ReplayResult::Stale}}) {
        EXPECT_EQ(Check(++counter, c.dt), c.expected) << c.dt;
    }
    // Extreme clocks must not overflow into "near".
    EXPECT_EQ(guard.Check(kA, 99, INT64_MIN, 1234, INT64_MAX), ReplayResult::Stale);
    EXPECT_EQ(guard.Check(kA, 99, INT64_MAX, 1234, INT64_MIN), ReplayResult::Stale);
    // A stale packet left its nonce and counter unused.
    EXPECT_EQ(guard.Check(kA, 14, kNow, 3, kNow), ReplayResult::Accepted);
}

// A sender that came back with a lower counter (a restart whose counter
// file was lost) is heard again once it was silent for twice the window; by
// then every packet accepted before is stale, so nothing old gets through.
TEST_F(ReplayGuardTest, ASenderSilentForTwiceTheWindowStartsAfresh) {
    constexpr std::int64_t kTwice = 600'000;
    ASSERT_EQ(guard.Check(kA, 1'000'000, kNow, 1, kNow), ReplayResult::Accepted);
    EXPECT_EQ(guard.HighestOf(kA), 1'000'000u);
    EXPECT_FALSE(guard.HighestOf(kB));
    const std::int64_t later = kNow + kTwice;
    EXPECT_EQ(guard.Check(kA, 10, later, 2, later), ReplayResult::Replayed) << "silent for exactly twice the window";
    // The refused packets above did not count as being heard.
    EXPECT_EQ(guard.Check(kA, 10, later + 1, 3, later + 1), ReplayResult::Accepted);
    EXPECT_EQ(guard.HighestOf(kA), 10u);
    EXPECT_EQ(guard.Check(kA, 10, later + 2, 4, later + 2), ReplayResult::Replayed);
    EXPECT_EQ(guard.Check(kA, 9, later + 2, 5, later + 2), ReplayResult::Accepted);
    // The packet accepted before the silence, sent again now, is stale.
    EXPECT_EQ(guard.Check(kA, 1'000'000, kNow, 1, later + 2), ReplayResult::Stale);
    // Even one that carried a time five minutes ahead.
    EXPECT_EQ(guard.Check(kB, 500, kNow + 300'000, 6, kNow), ReplayResult::Accepted);
    EXPECT_EQ(guard.Check(kB, 500, kNow + 300'000, 6, kNow + kTwice + 1), ReplayResult::Stale);
}

TEST_F(ReplayGuardTest, OldPairsLeaveAfterCapacityAndOnlyTheCounterWindowRemains) {
    ReplayGuard small(5min, 4);
    ASSERT_EQ(small.Check(kA, 1, kNow, 500, kNow), ReplayResult::Accepted);
    for (std::uint64_t i = 0; i < 4; ++i) ASSERT_EQ(small.Check(kB, 1000 + i, kNow, i, kNow), ReplayResult::Accepted);
    // The pair (kA, 500) has left; the same packet is still caught by its counter...
    EXPECT_EQ(small.Check(kA, 1, kNow, 500, kNow), ReplayResult::Replayed);
    // ...and the nonce may come again with a counter never seen.
    EXPECT_EQ(small.Check(kA, 2, kNow, 500, kNow), ReplayResult::Accepted);
}

// The guard's rules written the slow, obvious way.
class ReferenceGuard {
public:
    ReferenceGuard(std::int64_t windowMs, std::size_t capacity) : windowMs_(windowMs), capacity_(capacity) {}

    ReplayResult Check(const Guid& sender, std::uint64_t counter, std::int64_t senderMs, std::uint64_t nonce, std::int64_t localMs) {
        if (std::abs(static_cast<long double>(localMs) - senderMs) > windowMs_) return ReplayResult::Stale;
        if (std::ranges::find(recent_, std::pair{sender, nonce}) != recent_.end()) return ReplayResult::Replayed;
        auto it = accepted_.find(sender);
        if (it != accepted_.end()) {
            const std::uint64_t highest = *it->second.rbegin();
            if (counter <= highest && (highest - counter >= 64 || it->second.contains(counter))) return ReplayResult::Replayed;
        }
        accepted_[sender].insert(counter);
        recent_.emplace_back(sender, nonce);
        if (recent_.size() > capacity_) recent_.pop_front();
        return ReplayResult::Accepted;
    }

private:
    std::int64_t windowMs_;
    std::size_t capacity_;
    std::map<Guid, std::set<std::uint64_t>> accepted_;
    std::deque<std::pair<Guid, std::uint64_t>> recent_;
};

TEST(ReplayGuardPropertyTest, MatchesTheReferenceOverRandomTraffic) {
    struct Packet {
        Guid sender;
        std::uint64_t counter;
        std::int64_t timeMs;
        std::uint64_t nonce;
    };
    for (std::size_t capacity : {std::size_t{8}, std::size_t{2048}}) {
        std::mt19937_64 rng(20260517 + capacity);
        ReplayGuard guard(5min, capacity);
        ReferenceGuard model(300'000, capacity);
        const std::array<Guid, 3> senders = {kA, kB, *Guid::Parse("ffffffff-0000-0000-0000-000000000001")};
        std::array<std::uint64_t, 3> next = {1000, (std::uint64_t{1} << 63) - 5, ~std::uint64_t{0} - 200};
        std::vector<Packet> sent;
        std::int64_t local = kNow;
        const std::array<std::int64_t, 7> shifts = {0, 300'000, -300'000, 300'001, -300'001, 299'999, -299'999};
        int counts[3] = {};
        for (int step = 0; step < 20'000; ++step) {
            local += static_cast<std::int64_t>(rng() % 50);
            Packet p;
            const auto pick = rng() % 10;
            if (pick < 3 && !sent.empty()) {
                p = sent[rng() % sent.size()];  // an exact duplicate
                if (rng() % 2) p.nonce = rng() % 64;  // or its counter under another nonce
            } else {
                const auto s = rng() % senders.size();
                p.sender = senders[s];
                const auto move = rng() % 20;
                // Mostly small steps, sometimes a jump to the window's edge or past it.
                next[s] += move == 0 ? 60 + rng() % 8 : move == 1 ? 64 + rng() % 100 : 1 + rng() % 3;
                p.counter = next[s];
                if (move >= 15) p.counter -= rng() % 80;  // late, some past the window
                p.nonce = rng() % 4096;
            }
            p.timeMs = local + shifts[rng() % shifts.size()] + static_cast<std::int64_t>(rng() % 3) - 1;
            sent.push_back(p);
            const ReplayResult expected = model.Check(p.sender, p.counter, p.timeMs, p.nonce, local);
            ASSERT_EQ(guard.Check(p.sender, p.counter, p.timeMs, p.nonce, local), expected) << "step " << step;
            ++counts[static_cast<int>(expected)];
        }
        // The traffic reached every outcome often enough to mean something.
        for (int c : counts) EXPECT_GT(c, 1000) << counts[0] << " " << counts[1] << " " << counts[2];
    }
}

}  // namespace
}  // namespace selvano
