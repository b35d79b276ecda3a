#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace selvano::testing {

// Self-describing file contents for the crash runs: an 8-byte generation
// number followed by bytes derived from (seed, generation). Every eighth
// generation is 8 MiB, the others a few KiB.
inline std::uint64_t SplitMix(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline bool IsLargeGeneration(std::uint64_t gen) { return gen % 8 == 7; }

inline std::string CrashContent(std::uint64_t seed, std::uint64_t gen) {
    std::uint64_t s = seed * 1000003u + gen;
    std::size_t size = IsLargeGeneration(gen) ? (8u << 20) : 16 + SplitMix(s) % 4096;
    std::string out(size, '\0');
    std::memcpy(out.data(), &gen, 8);
    for (std::size_t i = 8; i + 8 <= size; i += 8) {
        std::uint64_t v = SplitMix(s);
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// The generation a complete file holds, or none for anything else.
inline std::optional<std::uint64_t> CrashGeneration(std::uint64_t seed, const std::string& bytes) {
    if (bytes.size() < 8) return std::nullopt;
    std::uint64_t gen;
    std::memcpy(&gen, bytes.data(), 8);
    if (gen > (1u << 30)) return std::nullopt;
    if (CrashContent(seed, gen) != bytes) return std::nullopt;
    return gen;
}

}  // namespace selvano::testing
