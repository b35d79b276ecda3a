/*
 * Builds the package fit report by asking the catalogue for each package's layout and formatting
 * the result as text. A layout that throws becomes an error line of its own, so the packages after
 * it are still reported.
 */
#include "app/host/package_report.h"

#include <exception>

#include "core/print/number_text.h"

namespace selvano {

namespace {

// Pads with blanks to width characters (code points); a longer text stays whole.
std::string Pad(const std::string& text, std::size_t width) {
    std::size_t chars = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx): "ığ" is four bytes but counts as 2, so Turkish
    // text still lines up.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    // Testing first keeps the unsigned width - chars from wrapping round.
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

}  // namespace

std::vector<std::string> PackageReport::Lines(const PackageCatalog& catalog) {
    std::vector<std::string> lines;
    for (const PackageDef& package : catalog.Packages()) {
        try {
            const SheetLayout layout = catalog.Layout(package);
            std::string line = Pad(package.Id, 10) + " " + Pad(package.Paper, 6) + " " +
                               std::to_string(layout.Cells.size()) + " hücre boşluk " +
                               NumberText::UpTo2(layout.GapX) + "/" + NumberText::UpTo2(layout.GapY) + " mm ";
            for (std::size_t i = 0; i < layout.Warnings.size(); ++i) {
                if (i > 0) line += "; ";
                line += layout.Warnings[i];
            }
            // Added only once complete, so a failure midway leaves no partial line beside the
            // error line.
            lines.push_back(std::move(line));
        } catch (const std::exception& e) {
            lines.push_back(Pad(package.Id, 10) + " SIĞMIYOR: " + e.what());
        }
    }
    return lines;
}

}  // namespace selvano
