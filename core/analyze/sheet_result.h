#pragma once

#include <string>

#include "core/analyze/rect_i.h"

namespace selvano {

// Whether a frame shows a print sheet of copies, and the region of the copy
// that holds the largest face.
struct SheetResult {
    bool IsSheet = false;
    // Faces of at least 0.4 of the largest face's area, the largest included.
    int SimilarFaces = 0;
    // Grid cells holding the centre of a similar face; at least 1.
    int Cells = 1;
    RectI Region;
    // "no-face", "full", "margin" or "grid", optionally "+faces" (or "faces"
    // in place of "full"), then optionally "+trim".
    std::string How;

    bool operator==(const SheetResult&) const = default;
};

}  // namespace selvano
