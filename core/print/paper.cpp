/*
 * Keeps the fixed paper table and finds entries in it by a linear search.
 */
#include "core/print/paper.h"

#include <algorithm>
#include <cctype>

#include "core/base/errors.h"

namespace selvano {

const std::vector<Paper>& Presets::Papers() {
    // Built once on the first call, even with several threads, and kept until exit, so references
    // from PaperById stay valid.
    static const std::vector<Paper> papers = {
        {"10x15", "10×15 cm", 100, 150},
        {"13x18", "13×18 cm", 130, 180},
        {"4x6in", "4×6 in (dye-sub 10×15)", 101.6, 152.4},
        {"5x7in", "5×7 in (dye-sub 13×18)", 127, 177.8},
        {"a4", "A4", 210, 297},
    };
    return papers;
}

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The length check comes first because std::equal reads b for the full length of a.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // The unsigned char parameters matter: std::tolower is undefined for negative
               // values.
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

const Paper& Presets::PaperById(std::string_view id) {
    for (const Paper& p : Papers())
        if (EqualsIgnoreCase(p.Id, id)) return p;
    std::string ids;
    for (const Paper& p : Papers()) {
        if (!ids.empty()) ids += ", ";
        ids += p.Id;
    }
    throw ArgumentError("Bilinmeyen kâğıt: " + std::string(id) + " (var olanlar: " + ids + ")");
}

}  // namespace selvano
