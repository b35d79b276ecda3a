#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analyze/face.h"
#include "core/analyze/sheet_result.h"
#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"

namespace selvano {

// Recognises a photographed print sheet from the detected faces and the white
// paper between the copies. Pure; runs on any thread.
struct SheetDetector {
    // A half-open run [first, second) of lines.
    using Band = std::pair<int, int>;

    // Faces in image pixels, in the detector's order; the result likewise.
    static SheetResult Analyse(const Rgb& image, std::span<const Face> faces);

    // Runs of non-white lines at least 8 % of n long; [0, n) when there is
    // none. A line is white when its count reaches 97 % of span; white runs
    // inside the image shorter than 0.6 % of n do not separate bands.
    static std::vector<Band> Intervals(std::span<const int> counts, int span, int n);

    // Cuts white paper below and beside the face off the region; the top is
    // never trimmed. Appends "+trim" to how when anything was cut.
    static RectI TrimPaper(std::span<const std::uint8_t> white, int w, int h, RectI region,
                           const Face& face, std::string& how);

    // 1 where red, green and blue are all at least 225 / 255.
    static BoolMap WhiteMask(const Rgb& image);
};

}  // namespace selvano
