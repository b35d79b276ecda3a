#pragma once

#include "core/analyze/face.h"
#include "core/analyze/landmarks.h"
#include "core/imaging/source_image.h"
#include "core/models/ort_pool.h"

namespace selvano {

// The 478 face landmarks ("face-landmarker") on a square, upright 256 x 256
// crop cut straight from the source image.
//
// Thread-safe and stateless; the first call opens the model in the pool
// unless it was warmed up.
class FaceLandmarker {
public:
    static constexpr int Side = 256;

    explicit FaceLandmarker(OrtPool& pool) : pool_(pool) {}

    // The first pass is placed by the detector's box and eye keypoints, each
    // further pass by the previous pass's own mesh and iris line.
    Landmarks Run(const SourceImage& source, const Face& face, int passes) const;

    // One inference on the crop of side `size` source pixels centred on
    // (cx, cy) and turned by angleDeg. Throws InvalidDataError "landmark
    // çıktısı yok" when the model gives no 1434-value output.
    Landmarks Pass(const SourceImage& source, double cx, double cy, double size,
                   double angleDeg) const;

    // Crop pixels to source pixels for one pass.
    static Affine CropTransform(double cx, double cy, double size, double angleDeg);

private:
    OrtPool& pool_;
};

}  // namespace selvano
