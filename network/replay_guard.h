#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "network/guid.h"

namespace selvano {

enum class ReplayResult : int {
    Accepted = 0,
    Stale = 1,
    Replayed = 2,
};

// Turns away packets whose time is too far from the local clock and packets
// seen before: the last (sender, nonce) pairs, and per sender a 64-wide window
// of counters. A sender from whom nothing was accepted for more than twice the
// window starts afresh at its next counter: every packet accepted before that
// silence is stale by then, so no old packet gets through again, and a sender
// whose counter went back (a restart on an old version, a lost counter file)
// is heard again.
//
// Not thread-safe: the node calls it under its own lock.
class ReplayGuard {
public:
    struct Seen {
        std::uint64_t Highest = 0;  // highest counter accepted
        std::uint64_t Bits = 0;     // bit k: counter Highest - k was accepted
        std::int64_t LastLocalMs = 0;  // local time of the latest acceptance
    };

    ReplayGuard(std::chrono::milliseconds window, std::size_t capacity);

    // A stale or replayed packet changes nothing.
    ReplayResult Check(const Guid& sender, std::uint64_t counter, std::int64_t senderTimeMs, std::uint64_t nonce,
                       std::int64_t localTimeMs);

    // The highest counter accepted from the sender; none before the first.
    std::optional<std::uint64_t> HighestOf(const Guid& sender) const;

private:
    struct Pair {
        Guid Sender;
        std::uint64_t Nonce;
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    struct PairHash {
        std::size_t operator()(const Pair& p) const noexcept {
            return GuidHash{}(p.Sender) ^ static_cast<std::size_t>(p.Nonce * 0xC2B2AE3D27D4EB4FULL);
        }
    };

    std::uint64_t windowMs_;
    std::size_t capacity_;
    std::unordered_map<Guid, Seen, GuidHash> senders_;
    std::unordered_set<Pair, PairHash> pairs_;
    std::deque<Pair> order_;
};

}  // namespace selvano
