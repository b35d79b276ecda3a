#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// Base64url without padding (RFC 4648 section 5). Stateless.
struct B64 {
    // Trailing "=" are dropped first. Text that is not base64url, or whose
    // last character carries non-zero spare bits, throws FormatError.
    static std::vector<std::uint8_t> Decode(std::string_view s);
    static bool TryDecode(std::string_view s, std::vector<std::uint8_t>& bytes);
    static std::string Encode(std::span<const std::uint8_t> bytes);
};

}  // namespace selvano
