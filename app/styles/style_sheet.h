#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// The application style sheet for the windows built in code: the shared
// style classes (cap, lbl, h, title, num, panel, bar, kbd, primary, sm, quiet,
// on, danger, gate with its levels, card, sel, selTint, chip, stepn) as a
// Widgets style sheet generated from the theme colours. The same classes exist
// once more as QML components (qrc:/styles/Sv*.qml) for the main window.
//
// A widget carries its classes in the dynamic property "class", blank
// separated (see AddClasses). Stateless; any thread.
struct StyleSheet {
    // The ARGB value of a theme colour key ("SvBg") in the variant wanted.
    using ColorOf = std::function<std::uint32_t(std::string_view key)>;

    static constexpr const char* ClassProperty = "class";
    // Top-level windows built in code carry this property set to true, so the
    // window style gives them the background colour.
    static constexpr const char* WindowProperty = "svWindow";

    // The file of a small drawn symbol ("down", "up", "check") in a colour,
    // for the sheet's image rules; empty when there is none.
    using ImageOf = std::function<std::string(std::string_view shape, std::uint32_t argb)>;

    // Without images the arrows and check marks stay undrawn.
    static std::string Widgets(const ColorOf& color, const ImageOf& image = {});

    // The class list after adding a blank-separated class string: each piece
    // in order, none twice, empty pieces dropped.
    static std::vector<std::string> AddClasses(std::vector<std::string> list, std::string_view classes);
    static std::string Join(const std::vector<std::string>& list);
};

}  // namespace selvano
