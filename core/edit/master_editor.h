#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/edit/edit_base.h"
#include "core/edit/edit_params.h"
#include "core/imaging/rgb.h"
#include "core/master/geometry_info.h"
#include "core/master/master_image.h"
#include "core/retouch/retouch_params.h"

namespace selvano {

// One render of the operator's edits.
struct EditResult {
    MasterImage Master;
    // The run's geometry with the guides applied.
    GeometryInfo Geometry;
    // The strengths retouched with, spots included.
    RetouchParams Retouch;
    // Turkish notes on biometric limits that reduced an edit.
    std::vector<std::string> Notes;
};

// Renders a master from a run's unretouched state with the operator's
// edits. Static and stateless: a render reads the base and the edits
// without changing them, so renders may share one base.
struct MasterEditor {
    static constexpr const char* kStrengthNote = "biyometrik sınır: cilt yumuşatma/netleştirme kısıtlandı";
    static constexpr const char* kSpotNotePrefix = "biyometrik sınır: leke yarıçapı ≤ ";

    // Light, brush strokes, retouch strengths and guides on fresh copies of
    // the base. biometric applies the strength and blemish size limits.
    static EditResult Render(const EditBase& base, const EditParams& edits, bool biometric);
    // Channel gains, exposure and contrast in place; values are clamped to
    // their ranges.
    static void ApplyLight(Rgb& image, const LightEdit& light);
    // Paints (Add) or erases coverage along the stroke's path, touching only
    // the path's window grown by its reach.
    static void ApplyStroke(std::span<float> alpha, int width, int height, const MaskStroke& stroke);
    // A copy of geometry with the crown and chin lines moved, kept at least
    // 5 px from the eye line, and the head height that follows.
    static GeometryInfo ApplyGuides(const GeometryInfo& geometry, const std::optional<GuideEdit>& guides);
};

}  // namespace selvano
