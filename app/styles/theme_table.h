#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

enum class ThemeVariant { Light = 0, Dark = 1 };

// One colour of the theme: its key and its light and dark values as 0xAARRGGBB.
struct ThemeColor {
    std::string_view Key;
    std::uint32_t Light = 0;
    std::uint32_t Dark = 0;

    std::uint32_t In(ThemeVariant variant) const { return variant == ThemeVariant::Dark ? Dark : Light; }
};

// The colour keys every screen colours itself with, in their fixed order;
// both the QML theme and the widget style sheet are built from this table.
struct ThemeTable {
    static constexpr std::size_t Count = 20;
    static const std::array<ThemeColor, Count>& Colors();
    // The keys that have a brush: all but the last (SystemAccentColor).
    static constexpr std::size_t BrushCount = Count - 1;
    static const ThemeColor* Find(std::string_view key);

    // The variant a theme word asks for: exactly "dark" or "light"; anything
    // else (also "Dark") follows the system.
    static std::optional<ThemeVariant> FromWord(const std::optional<std::string>& word);
    // The command line's word when given, else the settings'.
    static std::optional<ThemeVariant> Choose(const std::optional<std::string>& arg,
                                              const std::optional<std::string>& setting);
    // The system's variant from the lightness (0-255) of its window colour.
    static ThemeVariant FromWindowLightness(int lightness) {
        return lightness < 128 ? ThemeVariant::Dark : ThemeVariant::Light;
    }
};

}  // namespace selvano
