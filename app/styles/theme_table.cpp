/*
 * Holds the colour values of both variants and answers two questions about them: which entry
 * belongs to a key, and which variant a word asks for. Neither lookup fails loudly; an unknown key
 * gives null and an unknown word gives none, and the caller picks the fallback.
 */
#include "app/styles/theme_table.h"

namespace selvano {

const std::array<ThemeColor, ThemeTable::Count>& ThemeTable::Colors() {
    // Built on first use and never moved, so pointers from Find stay good. The order counts: the
    // last entry is the one without a brush, so a new colour goes before it and Count grows by
    // one.
    static const std::array<ThemeColor, Count> colors{{
        {"SvBg", 0xFFF2F3F7, 0xFF121419},
        {"SvSurface", 0xFFFFFFFF, 0xFF1A1D25},
        {"SvSurface2", 0xFFE8EAF1, 0xFF232734},
        {"SvCanvas", 0xFFD9DCE6, 0xFF0C0E13},
        {"SvBorder", 0xFFCDD2DE, 0xFF353B4B},
        {"SvInk", 0xFF161A28, 0xFFEDEFF6},
        {"SvInkMuted", 0xFF5A6075, 0xFF9BA3BA},
        {"SvAccent", 0xFF1F3FA6, 0xFF8FA8FF},
        {"SvAccentHover", 0xFF17317F, 0xFFA9BCFF},
        {"SvOnAccent", 0xFFFFFFFF, 0xFF0F1733},
        {"SvAccentTint", 0xFFE4EAFB, 0xFF1E2745},
        {"SvRed", 0xFFC8102E, 0xFFFF7585},
        {"SvRedTint", 0xFFFBE3E7, 0xFF3A1A22},
        {"SvYellow", 0xFFB4700A, 0xFFF0B84A},
        {"SvYellowTint", 0xFFFBEFD6, 0xFF3A2E14},
        {"SvGreen", 0xFF1B7A4B, 0xFF5BD08F},
        {"SvGreenTint", 0xFFDDF3E6, 0xFF153626},
        {"SvGuide", 0xCC1F3FA6, 0xCC8FA8FF},
        {"SvPhoto", 0xFFCFD3DD, 0xFF2A2E3A},
        {"SystemAccentColor", 0xFF1F3FA6, 0xFF8FA8FF},
    }};
    return colors;
}

const ThemeColor* ThemeTable::Find(std::string_view key) {
    for (const ThemeColor& c : Colors())
        if (c.Key == key) return &c;
    return nullptr;
}

std::optional<ThemeVariant> ThemeTable::FromWord(const std::optional<std::string>& word) {
    // An empty optional equals neither literal and so falls through to none.
    if (word == "dark") return ThemeVariant::Dark;
    if (word == "light") return ThemeVariant::Light;
    return std::nullopt;
}

std::optional<ThemeVariant> ThemeTable::Choose(const std::optional<std::string>& arg,
                                               const std::optional<std::string>& setting) {
    // A given argument decides even when it is not understood: "Dark" with the setting "light"
    // yields none, not Light.
    return FromWord(arg ? arg : setting);
}

}  // namespace selvano
