#pragma once

#include <cstdint>
#include <string_view>

#include "app/styles/style_sheet.h"
#include "app/styles/theme_table.h"

namespace selvano::test {

// The theme table's values for probes and generated sheets.
struct TestTheme {
    static std::uint32_t Argb(std::string_view key, bool dark) {
        const ThemeColor* c = ThemeTable::Find(key);
        return c ? c->In(dark ? ThemeVariant::Dark : ThemeVariant::Light) : 0xFF808080;
    }
    static StyleSheet::ColorOf Of(bool dark) {
        return [dark](std::string_view key) { return Argb(key, dark); };
    }
};

}  // namespace selvano::test
