/*
 * Turns a face into a unit-length embedding. Embed aligns the keypoints to the template, warps the
 * crop, runs the model and normalises the output; that last step is what lets Cosine work as a
 * plain dot product.
 */
#include "core/analyze/sface_embedder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/imaging/warp.h"

namespace selvano {

double FaceEmbedding::Cosine(const FaceEmbedding& other) const {
    double sum = 0;
    for (std::size_t i = 0; i < values_.size(); ++i) sum += values_[i] * other.values_[i];
    return sum;
}

// Closed-form fit: centre both point sets, then solve for a (scale times cosine) and b (scale
// times sine). Keypoints at twice the template's size and unrotated give a = 0.5, b = 0. Keypoints
// must not all coincide, since their spread s is the divisor.
Affine SFaceEmbedder::AlignTransform(std::span<const float, 10> k) {
    double px = 0, py = 0, qx = 0, qy = 0;
    for (int i = 0; i < 5; ++i) {
        px += k[2 * i];
        py += k[2 * i + 1];
        qx += Template[2 * i];
        qy += Template[2 * i + 1];
    }
    px /= 5;
    py /= 5;
    qx /= 5;
    qy /= 5;
    double s = 0, a = 0, b = 0;
    for (int i = 0; i < 5; ++i) {
        double dx = k[2 * i] - px, dy = k[2 * i + 1] - py;
        double ux = Template[2 * i] - qx, uy = Template[2 * i + 1] - qy;
        s += dx * dx + dy * dy;
        a += dx * ux + dy * uy;
        b += dx * uy - dy * ux;
    }
    a /= s;
    b /= s;
    // The translation terms send the keypoint centroid onto the template centroid.
    return Affine{a, -b, qx - (a * px - b * py), b, a, qy - (b * px + a * py)};
}

FaceEmbedding SFaceEmbedder::Normalise(std::vector<float> v) {
    double n = 0;
    for (float x : v) n += static_cast<double>(x) * x;
    // The floor avoids dividing by zero for an all-zero vector.
    const double d = std::max(std::sqrt(n), 1e-9);
    for (float& x : v) x = static_cast<float>(x / d);
    return FaceEmbedding(std::move(v));
}

FaceEmbedding SFaceEmbedder::Embed(const SourceImage& image, const Face& face) const {
    const Affine toCrop = AlignTransform(face.Kps);
    FloatMap validity;
    // The warp takes crop-to-source coordinates, the opposite of toCrop.
    Rgb crop = Warp::Apply(image, Side, Side, validity, toCrop.Inverse());

    constexpr std::size_t plane = static_cast<std::size_t>(Side) * Side;
    std::vector<float> tensor(plane * 3);
    // Planar layout: all R, then G, then B, scaled to 0..255 to match the 1 x 3 x Side x Side
    // shape.
    for (std::size_t i = 0; i < plane; ++i) {
        tensor[i] = crop.R[i] * 255;
        tensor[plane + i] = crop.G[i] * 255;
        tensor[2 * plane + i] = crop.B[i] * 255;
    }
    std::vector<float> out = pool_.Run("sface", [&](Ort::Session& session) {
        const OrtNames io(session);
        std::array<std::int64_t, 4> shape{1, 3, Side, Side};
        auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        Ort::Value input =
            Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(), shape.data(), shape.size());
        auto values = session.Run(Ort::RunOptions{nullptr}, io.Inputs.data(), &input, 1, io.Outputs.data(), 1);
        const float* data = values[0].GetTensorData<float>();
        // Copies the values out, because the output tensor is released when the lambda returns.
        return std::vector<float>(data, data + values[0].GetTensorTypeAndShapeInfo().GetElementCount());
    });
    return Normalise(std::move(out));
}

}  // namespace selvano
