#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace selvano {

// What the carrier does with a local job folder once its archive copy is
// verified. The values are stored nowhere; the settings hold the words.
enum class BufferPolicy : int {
    DeleteAfterVerify = 0,
    Fifo = 1,
    Keep = 2,
};

// Settings words and Turkish texts of the buffer policies. Values outside the
// enumeration read as Keep, the policy that deletes nothing. Thread-safe.
struct BufferPolicyNames {
    // "kopyalaninca-sil", "fifo" or "ikiz".
    static std::string Key(BufferPolicy policy);
    // Exact, case-sensitive words; anything else, none included, is Keep.
    static BufferPolicy Parse(const std::optional<std::string>& word);
    // The Fifo label carries the quota in whole GB (10^9 bytes).
    static std::string Label(BufferPolicy policy, std::int64_t quotaBytes);
    static std::string Description(BufferPolicy policy);
};

}  // namespace selvano
