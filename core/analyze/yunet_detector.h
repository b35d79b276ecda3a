#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/analyze/face.h"
#include "core/imaging/rgb.h"
#include "core/models/ort_pool.h"

namespace selvano {

// Face detection with the YuNet model ("yunet") on a 640 x 640 input.
//
// Thread-safe and stateless; the first Detect opens the model in the pool
// unless it was warmed up. Each call allocates one 640 x 640 x 3 tensor.
class YuNetDetector {
public:
    static constexpr int Side = 640;

    // The model input of one image: BGR planes on a 0..255 scale, the picture
    // in the top-left corner, the rest black.
    struct Input {
        std::vector<float> Tensor;
        float Scale = 1;
        int Width = 0;   // picture columns in the tensor
        int Height = 0;  // picture rows in the tensor
    };

    explicit YuNetDetector(OrtPool& pool) : pool_(pool) {}

    // Faces at or above scoreThreshold in image pixels, strongest first, with
    // overlaps at or above overlapThreshold suppressed. Missing model or
    // runtime failures come from the pool.
    std::vector<Face> Detect(const Rgb& image, float scoreThreshold, float overlapThreshold) const;

    // Fits the image into the tensor and stretches its levels.
    static Input Prepare(const Rgb& image);

    // Faces from the named outputs (cls_, obj_, bbox_, kps_ with strides 8,
    // 16, 32), in image pixels. Throws KeyNotFoundError for an absent output
    // and InvalidDataError for one shorter than its grid.
    using Outputs = std::vector<std::pair<std::string, std::vector<float>>>;
    static std::vector<Face> Decode(const Outputs& outputs, float scale, float scoreThreshold,
                                    float overlapThreshold);

    // (low, high) contrast stretch in 0..1 from the 0.5 % tails of the channel
    // mean; (0, 1) for a nearly flat image or one that already spans the range.
    static std::pair<float, float> Levels(std::span<const float> r, std::span<const float> g,
                                          std::span<const float> b);

    static float IoU(const Face& a, const Face& b);

private:
    OrtPool& pool_;
};

}  // namespace selvano
