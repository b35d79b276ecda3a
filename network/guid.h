#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// A 128-bit identifier (computer and archive ids). Bytes are kept in the order
// of the text form; the LAN wire order is Wire's business.
struct Guid {
    std::array<std::uint8_t, 16> Bytes{};

    // A fresh random (version 4) identifier from the system's CSPRNG.
    static Guid New();

    // Parses the hyphenated 36-character form, either case; none otherwise.
    static std::optional<Guid> Parse(std::string_view text);

    // Hyphenated lower-case text of 36 characters.
    std::string ToString() const;

    bool IsEmpty() const { return *this == Guid{}; }

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};

struct GuidHash {
    std::size_t operator()(const Guid& g) const noexcept;
};

}  // namespace selvano
