#pragma once

#include <QColor>
#include <QQmlPropertyMap>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

#include "app/styles/style_sheet.h"

namespace selvano::test {

// The theme colours until the application's theme table is merged.
struct TestTheme {
    struct Entry {
        std::string_view Key;
        std::uint32_t Light, Dark;
    };
    static const std::array<Entry, 19>& Colors() {
        static const std::array<Entry, 19> c{{
            {"SvBg", 0xFFF2F3F7, 0xFF121419},      {"SvSurface", 0xFFFFFFFF, 0xFF1A1D25},
            {"SvSurface2", 0xFFE8EAF1, 0xFF232734}, {"SvCanvas", 0xFFD9DCE6, 0xFF0C0E13},
            {"SvBorder", 0xFFCDD2DE, 0xFF353B4B},   {"SvInk", 0xFF161A28, 0xFFEDEFF6},
            {"SvInkMuted", 0xFF5A6075, 0xFF9BA3BA}, {"SvAccent", 0xFF1F3FA6, 0xFF8FA8FF},
            {"SvAccentHover", 0xFF17317F, 0xFFA9BCFF}, {"SvOnAccent", 0xFFFFFFFF, 0xFF0F1733},
            {"SvAccentTint", 0xFFE4EAFB, 0xFF1E2745}, {"SvRed", 0xFFC8102E, 0xFFFF7585},
            {"SvRedTint", 0xFFFBE3E7, 0xFF3A1A22},  {"SvYellow", 0xFFB4700A, 0xFFF0B84A},
            {"SvYellowTint", 0xFFFBEFD6, 0xFF3A2E14}, {"SvGreen", 0xFF1B7A4B, 0xFF5BD08F},
            {"SvGreenTint", 0xFFDDF3E6, 0xFF153626}, {"SvGuide", 0xCC1F3FA6, 0xCC8FA8FF},
            {"SvPhoto", 0xFFCFD3DD, 0xFF2A2E3A},
        }};
        return c;
    }
    static std::uint32_t Argb(std::string_view key, bool dark) {
        for (const Entry& e : Colors())
            if (e.Key == key) return dark ? e.Dark : e.Light;
        return 0xFF808080;
    }
    static StyleSheet::ColorOf Of(bool dark) {
        return [dark](std::string_view key) { return Argb(key, dark); };
    }
    static void Fill(QQmlPropertyMap& map, bool dark) {
        for (const Entry& e : Colors()) {
            const QString key = QString::fromUtf8(e.Key.data(), static_cast<qsizetype>(e.Key.size()));
            const QColor color = QColor::fromRgba(dark ? e.Dark : e.Light);
            map.insert(key, color);
            map.insert(key + QStringLiteral("Brush"), color);
        }
    }
};

}  // namespace selvano::test
