#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analyze/face.h"
#include "core/analyze/face_metrics.h"
#include "core/analyze/head_geometry.h"
#include "core/analyze/landmarks.h"
#include "core/analyze/orientation_info.h"
#include "core/analyze/sheet_result.h"
#include "core/import/resolution_gate.h"

namespace selvano {

// The analysis of one source image. Without a face only the sizes, the sheet
// result, the notes and the orientation are set.
struct FaceAnalysis {
    int SourceWidth = 0;
    int SourceHeight = 0;
    // The chosen (largest) face in source pixels.
    std::optional<selvano::Face> Face;
    // Faces the detector found on the preview.
    int FaceCount = 0;
    SheetResult Sheet;
    std::optional<ResolutionGate> Gate;
    // Shared, never changed: equality compares the object, not the points.
    std::shared_ptr<const selvano::Landmarks> Landmarks;
    std::optional<FaceMetrics> Metrics;
    std::optional<HeadGeometry> Head;
    // Turkish notes for the operator, in the order they arose.
    std::vector<std::string> Notes;
    std::optional<OrientationInfo> Orientation;

    bool HasFace() const { return Face.has_value() && Landmarks != nullptr; }
    // Several similar faces that are not a print sheet (several people in
    // one frame: no white paper parts them into cells).
    bool MultipleFaces() const { return Sheet.SimilarFaces > 1 && !Sheet.IsSheet; }

    bool operator==(const FaceAnalysis&) const = default;
};

}  // namespace selvano
