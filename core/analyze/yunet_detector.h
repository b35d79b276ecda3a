#pragma once

#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/analyze/face.h"
#include "core/imaging/pixel_buffer.h"
#include "core/imaging/rgb.h"
#include "core/models/ort_pool.h"

namespace selvano {

// A pixel buffer whose new values are left unset, for buffers that are
// written in full straight away.
template <typename T>
struct UnsetPixelAllocator : PixelAllocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetPixelAllocator<U>;
    };
    UnsetPixelAllocator() noexcept = default;
    template <typename U>
    UnsetPixelAllocator(const UnsetPixelAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Face detection with the YuNet model ("yunet") on a 640 x 640 input.
//
// Thread-safe; the first Detect opens the model in the pool unless it was
// warmed up. Each calling thread keeps one 640 x 640 x 3 tensor (4.9 MB) that
// its later calls refill; nothing else is kept between calls.
class YuNetDetector {
public:
    static constexpr int Side = 640;

    // The model input of one image: BGR planes on a 0..255 scale, the picture
    // in the top-left corner, the rest black.
    struct Input {
        std::vector<float, UnsetPixelAllocator<float>> Tensor;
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
    // The same into in, reusing its tensor: only what its last picture
    // covered is cleared, so the tensor must be as Prepare left it.
    static void Prepare(const Rgb& image, Input& in);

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
