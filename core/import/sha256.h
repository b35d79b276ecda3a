#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace selvano {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace selvano
