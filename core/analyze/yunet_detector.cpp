#include "core/analyze/yunet_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "core/base/errors.h"
#include "core/imaging/par.h"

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

using Histogram = std::array<std::int64_t, 256>;

// Bin of the channel mean on a 0..255 scale; NaN fails both tests and lands in 0.
inline int MeanBin(float r, float g, float b) {
    float v = (r + g + b) * 85.0f;
    return v >= 0.0f ? (v < 255.0f ? static_cast<int>(v) : 255) : 0;
}

std::pair<float, float> LevelsOf(const Histogram& hist, std::size_t n) {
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

// Bilinear taps of one axis, computed exactly as Img::ResizeMap does.
struct Taps {
    std::vector<int> I0, I1;
    std::vector<float> W;
};

Taps TapsOf(int src, int dst) {
    Taps t{std::vector<int>(dst), std::vector<int>(dst), std::vector<float>(dst)};
    float s = static_cast<float>(src) / static_cast<float>(dst);
    for (int x = 0; x < dst; ++x) {
        float f = std::clamp((x + 0.5f) * s - 0.5f, 0.0f, static_cast<float>(src - 1));
        t.I0[x] = static_cast<int>(f);
        t.I1[x] = std::min(src - 1, t.I0[x] + 1);
        t.W[x] = f - static_cast<float>(t.I0[x]);
    }
    return t;
}

}  // namespace

std::pair<float, float> YuNetDetector::Levels(std::span<const float> r, std::span<const float> g,
                                              std::span<const float> b) {
    const std::size_t n = std::min({r.size(), g.size(), b.size()});
    constexpr std::size_t kBlock = 16384;
    Histogram hist{};
    std::mutex merge;
    Par::Rows(static_cast<int>((n + kBlock - 1) / kBlock), [&](int first, int last) {
        Histogram local{};
        std::size_t end = std::min(n, static_cast<std::size_t>(last) * kBlock);
        for (std::size_t i = static_cast<std::size_t>(first) * kBlock; i < end; ++i)
            ++local[MeanBin(r[i], g[i], b[i])];
        std::lock_guard lock(merge);
        for (int k = 0; k < 256; ++k) hist[k] += local[k];
    });
    return LevelsOf(hist, n);
}

float YuNetDetector::IoU(const Face& a, const Face& b) {
    float iw = std::max(0.0f, std::min(a.X + a.W, b.X + b.W) - std::max(a.X, b.X));
    float ih = std::max(0.0f, std::min(a.Y + a.H, b.Y + b.H) - std::max(a.Y, b.Y));
    float inter = iw * ih;
    return inter / (a.W * a.H + b.W * b.H - inter + 0.000001f);
}

// Same values as resizing each plane with Img::ResizeMap, taking Levels of
// the result and stretching, but resampled straight into the tensor: one
// buffer, and the histogram gathered while the rows are still in cache.
YuNetDetector::Input YuNetDetector::Prepare(const Rgb& image) {
    if (image.Width <= 0 || image.Height <= 0) throw ArgumentError("empty image");
    const std::size_t area = static_cast<std::size_t>(image.Width) * image.Height;
    if (image.R.size() < area || image.G.size() < area || image.B.size() < area)
        throw ArgumentError("image planes too small");
    Input in;
    in.Scale = std::min(static_cast<float>(Side) / static_cast<float>(image.Width),
                        static_cast<float>(Side) / static_cast<float>(image.Height));
    in.Width = std::clamp(static_cast<int>(static_cast<float>(image.Width) * in.Scale), 1, Side);
    in.Height = std::clamp(static_cast<int>(static_cast<float>(image.Height) * in.Scale), 1, Side);
    const int sw = image.Width, sh = image.Height, pw = in.Width, ph = in.Height;
    const Taps tx = TapsOf(sw, pw);
    const Taps ty = TapsOf(sh, ph);

    in.Tensor.resize(3 * kPlane);
    float* const planes[3] = {in.Tensor.data(), in.Tensor.data() + kPlane, in.Tensor.data() + 2 * kPlane};
    const float* const sources[3] = {image.B.data(), image.G.data(), image.R.data()};
    Histogram hist{};
    std::mutex merge;
    Par::Rows(Side, [&](int first, int last) {
        Histogram local{};
        // Horizontally resampled source rows, two per channel, kept while
        // the next output row still uses them.
        std::vector<float> scratch(static_cast<std::size_t>(pw) * 6);
        int cached[2] = {-1, -1};
        // One loop over the taps for all three channels of a source row.
        auto horizontal = [&](int slot, int sy) {
            const std::size_t off = static_cast<std::size_t>(sy) * sw;
            const float *s0 = sources[0] + off, *s1 = sources[1] + off, *s2 = sources[2] + off;
            float* h0 = scratch.data() + static_cast<std::size_t>(slot) * pw;
            float* h1 = h0 + 2 * static_cast<std::size_t>(pw);
            float* h2 = h1 + 2 * static_cast<std::size_t>(pw);
            for (int x = 0; x < pw; ++x) {
                const float a = tx.W[x];
                const int i0 = tx.I0[x], i1 = tx.I1[x];
                h0[x] = (1 - a) * s0[i0] + a * s0[i1];
                h1[x] = (1 - a) * s1[i0] + a * s1[i1];
                h2[x] = (1 - a) * s2[i0] + a * s2[i1];
            }
        };
        for (int y = first; y < last; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * Side;
            if (y >= ph) {
                for (float* p : planes) std::fill(p + row, p + row + Side, 0.0f);
                continue;
            }
            const int y0 = ty.I0[y], y1 = ty.I1[y];
            if (cached[0] != y0 || cached[1] != y1) {
                if (cached[1] == y0) {
                    for (int ch = 0; ch < 3; ++ch) {
                        float* h = scratch.data() + static_cast<std::size_t>(2 * ch) * pw;
                        std::copy(h + pw, h + 2 * pw, h);
                    }
                } else {
                    horizontal(0, y0);
                }
                horizontal(1, y1);
                cached[0] = y0;
                cached[1] = y1;
            }
            const float wy = ty.W[y];
            for (int ch = 0; ch < 3; ++ch) {
                const float* h0 = scratch.data() + static_cast<std::size_t>(2 * ch) * pw;
                const float* h1 = h0 + pw;
                float* d = planes[ch] + row;
                // The same grouping as Img::ResizeMap, so the values match it.
                for (int x = 0; x < pw; ++x) d[x] = (1 - wy) * h0[x] + wy * h1[x];
                std::fill(d + pw, d + Side, 0.0f);
            }
            for (int x = 0; x < pw; ++x)
                ++local[MeanBin(planes[2][row + x], planes[1][row + x], planes[0][row + x])];
        }
        std::lock_guard lock(merge);
        for (int k = 0; k < 256; ++k) hist[k] += local[k];
    });

    const auto levels = LevelsOf(hist, static_cast<std::size_t>(pw) * ph);
    const float low = levels.first;
    const float gain = 255.0f / std::max(0.001f, levels.second - low);
    Par::Rows(ph, [&](int first, int last) {
        for (float* p : planes)
            for (int y = first; y < last; ++y) {
                float* d = p + static_cast<std::size_t>(y) * Side;
                for (int x = 0; x < pw; ++x) d[x] = std::clamp((d[x] - low) * gain, 0.0f, 255.0f);
            }
    });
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
