#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analyze/face_analysis.h"
#include "core/compose/compliance_report.h"
#include "core/edit/edit_base.h"
#include "core/edit/edit_params.h"
#include "core/imaging/bitmap.h"
#include "core/master/geometry_info.h"
#include "core/master/master_image.h"
#include "core/master/recipe.h"
#include "core/specs/spec_db.h"

namespace selvano {

// What one render of the review edits starts from: copies taken on the UI
// thread, so the render shares nothing mutable with the open job.
struct EditRenderInput {
    std::shared_ptr<const EditBase> Base;
    FaceAnalysis Analysis;
    selvano::Recipe Recipe;
    EditParams Edit;
    bool Biometric = true;
    // The package's distinct specification ids, in item order.
    std::vector<std::string> SpecIds;
};

// The edited master with its photos and reports, and the review's preview.
struct EditRenderResult {
    std::optional<MasterImage> Master;
    GeometryInfo Geometry;
    // The input recipe with the new geometry, retouching part and edits.
    selvano::Recipe Recipe;
    std::map<std::string, Bitmap> Photos;
    std::map<std::string, ComplianceReport> Reports;
    std::vector<std::string> Notes;
    double Ms = 0;
    // The master over its background, longer side at most 1000 px.
    Bitmap Preview;
};

// Renders the operator's edits the way a processing run would have ended
// with them: the master from the edit base, then every specification
// composed and checked again. Stateless; any thread; takes as long as the
// composition of the whole package.
struct EditRender {
    static EditRenderResult Render(const EditRenderInput& input, const SpecDb& specs);
    // The first colour of a specification's background rule, else white.
    static std::array<float, 3> BackgroundOf(const PhotoSpec* spec);
    // The master over background, reduced by a whole factor to at most
    // 1000 px on its longer side.
    static Bitmap PreviewOf(const MasterImage& master, std::array<float, 3> background);
};

}  // namespace selvano
