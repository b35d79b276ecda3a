/*
 * Accepts or rejects a packet by three tests in turn: distance between the clocks, the exact
 * (sender, nonce) pair, then the sender's counter window. State changes only once no test can
 * reject any more. An accepted pair joins both a lookup set and an insertion-order queue, which
 * must hold the same pairs so that the oldest can be evicted.
 */
#include "network/replay_guard.h"

#include <algorithm>

namespace selvano {

ReplayGuard::ReplayGuard(std::chrono::milliseconds window, std::size_t capacity)
    : windowMs_(static_cast<std::uint64_t>(window.count() < 0 ? 0 : window.count())), capacity_(capacity) {}

ReplayResult ReplayGuard::Check(const Guid& sender, std::uint64_t counter, std::int64_t senderTimeMs,
                                std::uint64_t nonce, std::int64_t localTimeMs) {
    // The distance as unsigned so that extreme times cannot overflow.
    const auto a = static_cast<std::uint64_t>(localTimeMs);
    const auto b = static_cast<std::uint64_t>(senderTimeMs);
    const std::uint64_t distance = localTimeMs >= senderTimeMs ? a - b : b - a;
    if (distance > windowMs_) return ReplayResult::Stale;

    const Pair pair{sender, nonce};
    if (pairs_.contains(pair)) return ReplayResult::Replayed;

    auto it = senders_.find(sender);
    // The first comparison also keeps the unsigned subtraction from wrapping when the local clock
    // has stepped back.
    const bool silent = it != senders_.end() && localTimeMs > it->second.LastLocalMs &&
                        static_cast<std::uint64_t>(localTimeMs) - static_cast<std::uint64_t>(it->second.LastLocalMs) >
                            2 * windowMs_;
    if (it == senders_.end() || silent) {
        senders_.insert_or_assign(sender, Seen{counter, 1, localTimeMs});
    } else {
        Seen& seen = it->second;
        if (counter > seen.Highest) {
            const std::uint64_t d = counter - seen.Highest;
            // With Highest 10 and Bits 1, counter 12 gives d = 2 and Bits 101 in binary, marking
            // 12 and 10. Shifting by 64 or more is undefined, so a larger jump starts a new
            // window.
            seen.Bits = d < 64 ? (seen.Bits << d) | 1 : 1;
            seen.Highest = counter;
        } else {
            const std::uint64_t d = seen.Highest - counter;
            if (d >= 64) return ReplayResult::Replayed;
            const std::uint64_t bit = std::uint64_t{1} << d;
            if (seen.Bits & bit) return ReplayResult::Replayed;
            seen.Bits |= bit;
        }
        seen.LastLocalMs = std::max(seen.LastLocalMs, localTimeMs);
    }

    pairs_.insert(pair);
    order_.push_back(pair);
    while (order_.size() > capacity_) {
        pairs_.erase(order_.front());
        order_.pop_front();
    }
    return ReplayResult::Accepted;
}

std::optional<std::uint64_t> ReplayGuard::HighestOf(const Guid& sender) const {
    auto it = senders_.find(sender);
    if (it == senders_.end()) return std::nullopt;
    return it->second.Highest;
}

}  // namespace selvano
