#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// One paper, always given in portrait: the width is the short edge.
struct Paper {
    std::string Id;
    std::string Name;
    double WidthMm = 0;
    double HeightMm = 0;

    bool operator==(const Paper&) const = default;
};

// The built-in papers. Built once, never changed; any thread may read them.
struct Presets {
    // "10x15", "13x18", "4x6in", "5x7in", "a4", in the order the settings offer them.
    static const std::vector<Paper>& Papers();

    // The first paper whose id equals `id` ignoring ASCII case; ArgumentError
    // "Bilinmeyen kâğıt: ..." otherwise.
    static const Paper& PaperById(std::string_view id);
};

}  // namespace selvano
