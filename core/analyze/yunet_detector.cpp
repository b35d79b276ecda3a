#include "core/analyze/yunet_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/errors.h"
#include "core/imaging/img.h"

namespace selvano {

namespace {

constexpr std::array<int, 3> kStrides{8, 16, 32};
constexpr std::size_t kPlane = static_cast<std::size_t>(YuNetDetector::Side) * YuNetDetector::Side;

const std::vector<float>& Output(const YuNetDetector::Outputs& outputs, const std::string& name,
                                 std::size_t need) {
    for (const auto& [n, values] : outputs) {
        if (n != name) continue;
        if (values.size() < need)
            throw InvalidDataError("yunet çıktısı kısa: " + name);
        return values;
    }
    throw KeyNotFoundError("yunet çıktısı yok: " + name);
}

}  // namespace

std::pair<float, float> YuNetDetector::Levels(std::span<const float> r, std::span<const float> g,
                                              std::span<const float> b) {
    std::array<std::int64_t, 256> hist{};
    std::size_t n = std::min({r.size(), g.size(), b.size()});
    for (std::size_t i = 0; i < n; ++i) {
        float v = (r[i] + g[i] + b[i]) * 85.0f;
        int bin = std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, 0.0f, 255.0f));
        ++hist[bin];
    }
    double tail = static_cast<double>(n) * 0.005;
    int low = 0;
    for (std::int64_t sum = 0; low < 255; ++low) {
        sum += hist[low];
        if (sum >= tail) break;
    }
    int high = 255;
    for (std::int64_t sum = 0; high > 0; --high) {
        sum += hist[high];
        if (sum >= tail) break;
    }
    if (high - low < 32 || (low < 20 && high > 225)) return {0.0f, 1.0f};
    return {low / 255.0f, high / 255.0f};
}

float YuNetDetector::IoU(const Face& a, const Face& b) {
    float iw = std::max(0.0f, std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X));
    float ih = std::max(0.0f, std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y));
    float inter = iw * ih;
    return inter / (a.W * a.H + b.W * b.H - inter + 0.000001f);
}

YuNetDetector::Input YuNetDetector::Prepare(const Rgb& image) {
    if (image.Width <= 0 || image.Height <= 0) throw ArgumentError("empty image");
    Input in;
    in.Scale = std::min(static_cast<float>(Side) / static_cast<float>(image.Width),
                        static_cast<float>(Side) / static_cast<float>(image.Height));
    in.Width = std::clamp(static_cast<int>(static_cast<float>(image.Width) * in.Scale), 1, Side);
    in.Height = std::clamp(static_cast<int>(static_cast<float>(image.Height) * in.Scale), 1, Side);

    FloatMap r = Img::ResizeMap(image.R, image.Width, image.Height, in.Width, in.Height);
    FloatMap g = Img::ResizeMap(image.G, image.Width, image.Height, in.Width, in.Height);
    FloatMap b = Img::ResizeMap(image.B, image.Width, image.Height, in.Width, in.Height);
    auto [low, high] = Levels(r, g, b);
    float gain = 255.0f / std::max(0.001f, high - low);

    in.Tensor.assign(3 * kPlane, 0.0f);
    float* c0 = in.Tensor.data();
    float* c1 = c0 + kPlane;
    float* c2 = c1 + kPlane;
    auto level = [&](float v) { return std::clamp((v - low) * gain, 0.0f, 255.0f); };
    for (int y = 0; y < in.Height; ++y) {
        std::size_t src = static_cast<std::size_t>(y) * in.Width;
        std::size_t dst = static_cast<std::size_t>(y) * Side;
        for (int x = 0; x < in.Width; ++x) {
            c0[dst + x] = level(b[src + x]);
            c1[dst + x] = level(g[src + x]);
            c2[dst + x] = level(r[src + x]);
        }
    }
    return in;
}

std::vector<Face> YuNetDetector::Decode(const Outputs& outputs, float scale, float scoreThreshold,
                                        float overlapThreshold) {
    std::vector<Face> candidates;
    for (int s : kStrides) {
        int n = Side / s;
        std::size_t cells = static_cast<std::size_t>(n) * n;
        std::string suffix = std::to_string(s);
        const auto& cls = Output(outputs, "cls_" + suffix, cells);
        const auto& obj = Output(outputs, "obj_" + suffix, cells);
        const auto& bbox = Output(outputs, "bbox_" + suffix, cells * 4);
        const auto& kps = Output(outputs, "kps_" + suffix, cells * 10);
        float fs = static_cast<float>(s);
        for (int row = 0; row < n; ++row) {
            for (int col = 0; col < n; ++col) {
                std::size_t i = static_cast<std::size_t>(row) * n + col;
                float score = std::sqrt(std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f));
                if (!(score >= scoreThreshold)) continue;
                float cx = (static_cast<float>(col) + bbox[4 * i]) * fs;
                float cy = (static_cast<float>(row) + bbox[4 * i + 1]) * fs;
                float w = std::exp(bbox[4 * i + 2]) * fs;
                float h = std::exp(bbox[4 * i + 3]) * fs;
                Face f;
                f.X = (cx - w * 0.5f) / scale;
                f.Y = (cy - h * 0.5f) / scale;
                f.W = w / scale;
                f.H = h / scale;
                f.Score = score;
                for (int k = 0; k < 5; ++k) {
                    f.Kps[2 * k] = (static_cast<float>(col) + kps[10 * i + 2 * k]) * fs / scale;
                    f.Kps[2 * k + 1] = (static_cast<float>(row) + kps[10 * i + 2 * k + 1]) * fs / scale;
                }
                candidates.push_back(f);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Face& a, const Face& b) { return a.Score > b.Score; });
    std::vector<Face> kept;
    for (const Face& c : candidates) {
        bool keep = std::all_of(kept.begin(), kept.end(),
                                [&](const Face& k) { return IoU(c, k) < overlapThreshold; });
        if (keep) kept.push_back(c);
    }
    return kept;
}

std::vector<Face> YuNetDetector::Detect(const Rgb& image, float scoreThreshold,
                                        float overlapThreshold) const {
    Input in = Prepare(image);
    Outputs outputs = pool_.Run("yunet", [&](Ort::Session& session) {
        std::array<std::int64_t, 4> shape{1, 3, Side, Side};
        auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, in.Tensor.data(), in.Tensor.size(),
                                                           shape.data(), shape.size());
        Ort::AllocatorWithDefaultOptions allocator;
        std::size_t count = session.GetOutputCount();
        std::vector<Ort::AllocatedStringPtr> held;
        std::vector<const char*> names;
        for (std::size_t i = 0; i < count; ++i) {
            held.push_back(session.GetOutputNameAllocated(i, allocator));
            names.push_back(held.back().get());
        }
        const char* inputName = "input";
        auto values = session.Run(Ort::RunOptions{nullptr}, &inputName, &input, 1, names.data(),
                                  names.size());
        Outputs out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t len = values[i].GetTensorTypeAndShapeInfo().GetElementCount();
            const float* data = values[i].GetTensorData<float>();
            out.emplace_back(names[i], std::vector<float>(data, data + len));
        }
        return out;
    });
    return Decode(outputs, in.Scale, scoreThreshold, overlapThreshold);
}

}  // namespace selvano
