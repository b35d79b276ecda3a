#pragma once

#include <optional>
#include <vector>

#include "core/print/paper.h"
#include "core/print/sheet_layout.h"

namespace selvano {

// Packs groups of photo copies onto one paper. Pure and stateless: any thread.
//
// Every combination of one arrangement per group is tried; the winner keeps
// the most gaps, then turns the fewest groups, then makes the lowest block.
struct LayoutEngine {
    // ArgumentError "En az bir grup gerekir" for no groups, InvalidOperationError
    // "Sığmıyor: ..." when nothing fits.
    static SheetLayout Compute(const Paper& paper, const std::vector<Group>& groups,
                               const std::optional<LayoutOptions>& options = std::nullopt);
};

}  // namespace selvano
