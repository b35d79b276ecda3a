#pragma once

#include <array>
#include <span>

#include "core/analyze/face.h"
#include "core/analyze/face_embedding.h"
#include "core/imaging/affine.h"
#include "core/imaging/source_image.h"
#include "core/models/ort_pool.h"

namespace selvano {

// Face embeddings with the "sface" recogniser on a 112 x 112 crop aligned to
// the five-point template.
//
// Thread-safe and stateless; the first Embed opens the model in the pool
// unless it was warmed up.
class SFaceEmbedder {
public:
    static constexpr int Side = 112;
    // (x, y) in the crop, in the detector's keypoint order.
    static constexpr std::array<double, 10> Template{38.2946, 51.6963, 73.5318, 51.5014, 56.0252,
                                                     71.7366, 41.5493, 92.3655, 70.7299, 92.2041};

    explicit SFaceEmbedder(OrtPool& pool) : pool_(pool) {}

    // The embedding of the face found in image (only its keypoints are
    // used). Model failures come from the pool.
    FaceEmbedding Embed(const SourceImage& image, const Face& face) const;

    // Least-squares similarity (rotation, one scale, translation) from image
    // keypoints to the template.
    static Affine AlignTransform(std::span<const float, 10> keypoints);

    // values scaled to unit length; all-zero stays zero.
    static FaceEmbedding Normalise(std::vector<float> values);

private:
    OrtPool& pool_;
};

}  // namespace selvano
