/*
 * Locates face landmarks by cutting a turned square from the source, running the model on it and
 * mapping the points back. Run places the first square from the detector's face, then re-places it
 * from the mesh just found. One affine from CropTransform serves both the warp and the mapping
 * back, which keeps the points aligned with the pixels the model saw.
 */
#include "core/analyze/face_landmarker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/warp.h"

namespace selvano {

namespace {

constexpr double kDeg = 180.0 / 3.141592653589793;
constexpr std::size_t kMeshValues = static_cast<std::size_t>(Landmarks::Count) * 3;

struct RawOutput {
    std::vector<float> Mesh;
    float Logit = 0;
};

}  // namespace

// Moves the crop centre to the origin before turning and scaling, so (128, 128) lands exactly on
// (cx, cy). For size 512 at angle 0 the scale is 2 and crop corner (0, 0) maps to (cx - 256, cy -
// 256).
Affine FaceLandmarker::CropTransform(double cx, double cy, double size, double angleDeg) {
    return Affine::Translate(-Side / 2.0, -Side / 2.0)
        .Then(Affine::RotateScale(angleDeg, size / Side))
        .Then(Affine::Translate(cx, cy));
}

Landmarks FaceLandmarker::Pass(const SourceImage& source, double cx, double cy, double size,
                               double angleDeg) const {
    Affine m = CropTransform(cx, cy, size, angleDeg);
    FloatMap validity;
    Rgb crop = Warp::Apply(source, Side, Side, validity, m);

    // Interleaved RGB, matching the 1 x Side x Side x 3 shape below.
    std::vector<float> tensor(static_cast<std::size_t>(Side) * Side * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(Side) * Side; i < n; ++i) {
        tensor[3 * i] = crop.R[i];
        tensor[3 * i + 1] = crop.G[i];
        tensor[3 * i + 2] = crop.B[i];
    }

    RawOutput raw = pool_.Run("face-landmarker", [&](Ort::Session& session) {
        const OrtNames io(session);
        const std::vector<const char*>& names = io.Outputs;
        const std::size_t count = names.size();
        std::array<std::int64_t, 4> shape{1, Side, Side, 3};
        auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        // The tensor borrows this buffer without copying, so it must stay alive and unmoved until
        // the session has run.
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(),
                                                           shape.data(), shape.size());
        auto values = session.Run(Ort::RunOptions{nullptr}, io.Inputs.data(), &input, 1, names.data(), count);
        RawOutput out;
        for (std::size_t i = 0; i < count; ++i) {
            auto info = values[i].GetTensorTypeAndShapeInfo();
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) continue;
            std::size_t len = info.GetElementCount();
            const float* data = values[i].GetTensorData<float>();
            // The last output of mesh size wins.
            if (len == kMeshValues) out.Mesh.assign(data, data + len);
            // Without this output Logit stays 0 and the confidence becomes 0.5.
            if (len == 1 && std::string(names[i]) == "Identity_1") out.Logit = data[0];
        }
        return out;
    });
    if (raw.Mesh.empty()) throw InvalidDataError("landmark çıktısı yok");

    Landmarks lm;
    // Depth has no place in the 2D affine, so it takes the same crop-to-source scale separately.
    float zScale = static_cast<float>(size / Side);
    for (int j = 0; j < Landmarks::Count; ++j) {
        PointD p = m.Apply(raw.Mesh[3 * j], raw.Mesh[3 * j + 1]);
        lm.X[j] = static_cast<float>(p.X);
        lm.Y[j] = static_cast<float>(p.Y);
        lm.Z[j] = raw.Mesh[3 * j + 2] * zScale;
    }
    lm.Confidence = 1.0f / (1.0f + std::exp(-raw.Logit));
    return lm;
}

Landmarks FaceLandmarker::Run(const SourceImage& source, const Face& face, int passes) const {
    // The tilt of the line from keypoint 0 to keypoint 1; 0 when they are level.
    double angle = std::atan2(static_cast<double>(face.Kps[3]) - face.Kps[1],
                              static_cast<double>(face.Kps[2]) - face.Kps[0]) * kDeg;
    double size = std::max(face.W, face.H) * 1.5;
    Landmarks lm = Pass(source, face.Cx(), face.Cy(), size, angle);
    // The first pass has already run, so a passes value of 1 or less still gives one inference.
    for (int pass = 1; pass < passes; ++pass) {
        // Iris centres give the tilt here, replacing the detector's keypoints.
        double theta = std::atan2(static_cast<double>(lm.Y[473]) - lm.Y[468],
                                  static_cast<double>(lm.X[473]) - lm.X[468]);
        double c = std::cos(theta);
        double s = std::sin(theta);
        // Starts inverted so the first point sets all four bounds.
        double x0 = std::numeric_limits<double>::max(), y0 = x0;
        double x1 = -x0, y1 = -x0;
        for (int j = 0; j < Landmarks::Mesh; ++j) {
            // Turned by -theta.
            double x = c * lm.X[j] + s * lm.Y[j];
            double y = -s * lm.X[j] + c * lm.Y[j];
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        double mx = (x0 + x1) * 0.5;
        double my = (y0 + y1) * 0.5;
        // The box centre was found in turned coordinates, so it is turned back by +theta before
        // use as a source position.
        double ncx = c * mx - s * my;
        double ncy = s * mx + c * my;
        // A 200 x 260 upright box gives a crop side of 390.
        double nsize = std::max(x1 - x0, y1 - y0) * 1.5;
        lm = Pass(source, ncx, ncy, nsize, theta * kDeg);
    }
    return lm;
}

}  // namespace selvano
