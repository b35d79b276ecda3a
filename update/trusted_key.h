#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// A public key that may sign envelopes. A value record.
struct TrustedKey {
    std::string Kid;
    std::string Alg;
    std::vector<std::uint8_t> PublicKey;

    bool operator==(const TrustedKey&) const = default;

    // Only "Ed25519" keys verify anything; any other algorithm gives false.
    bool Verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;
    static bool IsValidEncoding(std::string_view alg, std::span<const std::uint8_t> bytes);
};

}  // namespace selvano
