/*
 * Turns a master image into an alpha map and a bleed-free foreground. Run plans a reduced matting
 * size and gets an alpha there, either from BiRefNet alone or from MODNet refined by a guided
 * filter and, when asked for or when the hair looks frizzy enough, by VitMatte tiles. The
 * foreground is estimated at that size, and alpha and colour change are then brought up to the
 * master. The stages pass row-major float maps of equal size and a trimap whose uncertain pixels
 * are exactly 0.5. Every model goes through RunModel, which also handles cancellation.
 */
#include "core/matte/matting.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "core/models/ort_pool.h"

namespace selvano {

namespace {

// Outside a running inference, a stop takes effect only where this is called, so a stage in
// progress finishes first.
void StopPoint(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledError("iptal edildi");
}


constexpr const char* kModnet = "modnet-int8";
constexpr const char* kBiRefNet = "birefnet-lite-dc";
constexpr const char* kVitMatte = "vitmatte-s";
constexpr int kBiRefNetSide = 1024;

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Widens before multiplying, so large sides do not overflow int.
std::size_t Area(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

// Laps of one run: each stores the time since the previous lap.
class Stopwatch {
public:
    explicit Stopwatch(OrderedMap<double>& timings) : timings_(timings) {}
    // Work without a lap of its own falls into the next one: the head weight counts as
    // guided_filter, and the frizz measurement as vitmatte or, when that stage is skipped, as
    // fg_estimate.
    void Lap(const char* label) {
        auto now = Clock::now();
        timings_.Set(label, std::chrono::duration<double, std::milli>(now - start_).count());
        start_ = now;
    }

private:
    using Clock = std::chrono::steady_clock;
    OrderedMap<double>& timings_;
    Clock::time_point start_ = Clock::now();
};

// Runs one model on an NCHW float tensor and returns its first output,
// which must hold at least `expected` floats.
// A stop ends a running inference through its terminate flag.
std::vector<float> RunModel(OrtPool& pool, const std::string& id, std::vector<float>& tensor,
                            const std::array<std::int64_t, 4>& shape, std::size_t expected,
                            const std::stop_token& stop) {
    return pool.Run(id, [&](Ort::Session& session) {
        if (session.GetInputCount() == 0) throw InvalidOperationError("modelin girişi yok: " + id);
        if (session.GetOutputCount() == 0) throw InvalidOperationError("modelin çıktısı yok: " + id);
        const OrtNames io(session);
        auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        // The tensor wraps the caller's buffer without copying it, so the vector must stay alive
        // and unchanged until the run returns.
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(),
                                                           shape.data(), shape.size());
        Ort::RunOptions run;
        std::vector<Ort::Value> values;
        try {
            // Declared after run and inside the try block, so it is unregistered before run is
            // destroyed. If a stop was requested earlier, the callback fires right here and the
            // inference starts already terminated.
            const std::stop_callback terminate(stop, [&run] { run.SetTerminate(); });
            values = session.Run(run, io.Inputs.data(), &input, 1, io.Outputs.data(), 1);
        } catch (const Ort::Exception&) {
            // A terminated inference surfaces as an ONNX Runtime error; this turns it into a
            // cancellation. Without a stop request the original error goes on to the caller.
            StopPoint(stop);
            throw;
        }
        // The inference can finish before the terminate flag is noticed, so the stop is checked
        // again after success.
        StopPoint(stop);
        auto info = values[0].GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || info.GetElementCount() < expected)
            throw InvalidDataError("model çıktısı beklenen boyutta değil: " + id);
        const float* data = values[0].GetTensorData<float>();
        // Copies the floats out because the output tensor is released on return; anything beyond
        // the expected count is dropped.
        return std::vector<float>(data, data + expected);
    });
}

// The cell size is a divisor, and neighbouring tiles overlap by two margins, so a tile has to be
// larger than that for Spans to advance.
void CheckOptions(const MatteOptions& o) {
    if (o.HairPlusCell < 1 || o.HairPlusMargin < 0 || o.HairPlusTile <= 2 * o.HairPlusMargin ||
        o.HairPlusMaxSide < 1 || o.HairPlusMinSide < 1)
        throw ArgumentError("geçersiz saç ayarları");
}

// Summed alpha variation of every cell over the band pixels of the head,
// divided by the cell side; cells row by row.
std::vector<float> CellVariations(std::span<const float> trimap, std::span<const float> alpha,
                                  std::span<const float> weight, int w, int h, int c) {
    // Rounds up so that a partial cell at the edge counts: 1000 pixels in cells of 32 give 32
    // columns, the last one 8 pixels wide.
    int cols = (w + c - 1) / c;
    int rows = (h + c - 1) / c;
    std::vector<float> v(Area(cols, rows));
    // Split by cells, not cell rows: a refine-size map has too few cell rows
    // for Par::Rows to spread them.
    Par::Rows(rows * cols, [&](int first, int last) {
        for (int cell = first; cell < last; ++cell) {
            const int row = cell / cols;
            const int col = cell % cols;
            int x0 = col * c;
            int y0 = row * c;
            // Stops one short of the last column and row, because each pixel is compared with its
            // right and lower neighbours.
            int xe = std::min(x0 + c, w - 1);
            int ye = std::min(y0 + c, h - 1);
            double sum = 0;
            for (int y = y0; y < ye; ++y) {
                std::size_t r = static_cast<std::size_t>(y) * w;
                for (int x = x0; x < xe; ++x) {
                    std::size_t i = r + x;
                    if (trimap[i] != 0.5f || !(weight[i] > 0.5f)) continue;
                    float a = alpha[i];
                    // Sums absolute steps to the right and downwards. A one-pixel strand of full
                    // contrast running down a 32-pixel cell steps up and down once per row, 64 in
                    // all, which becomes 2 after the division by the cell side.
                    sum += std::abs(alpha[i + 1] - a) + std::abs(alpha[i + w] - a);
                }
            }
            v[static_cast<std::size_t>(row) * cols + col] = static_cast<float>(sum / c);
        }
    });
    return v;
}

// Maps may be longer than w times h, which is why the copies made in HairPlus take only the first
// w times h values.
void CheckMaps(std::initializer_list<std::span<const float>> maps, int w, int h) {
    if (w < 1 || h < 1) throw ArgumentError("boş harita");
    for (auto m : maps)
        if (m.size() < Area(w, h)) throw ArgumentError("harita boyutu uyuşmuyor");
}

}  // namespace

Matting::Box Matting::Box::Union(const Box& o) const {
    return {std::min(X0, o.X0), std::min(Y0, o.Y0), std::max(X1, o.X1), std::max(Y1, o.Y1)};
}

// Puts the long side at 512 and cuts both sides down to multiples of 32, with 32 as the least. For
// 1600 by 1067 the short side becomes 341 and then 320, so the proportions shift slightly. A
// square takes the second branch and gives 512 by 512.
std::pair<int, int> Matting::ModnetSize(int w, int h) {
    int mw, mh;
    if (h < w) {
        mw = 512;
        mh = static_cast<int>(static_cast<double>(h) * 512 / w);
    } else {
        mh = 512;
        mw = static_cast<int>(static_cast<double>(w) * 512 / h);
    }
    mw = std::max(32, mw / 32 * 32);
    mh = std::max(32, mh / 32 * 32);
    return {mw, mh};
}

// Works out the sizes and radii that depend on the master's size. A 4000 by 3000 master with a
// limit of 1600 gets scale 0.4 and a matting size of 1600 by 1200; a master within the limit keeps
// its own size, never enlarged.
Matting::Plan Matting::PlanFor(int masterW, int masterH, const MatteOptions& options) {
    Plan p;
    if (options.RefineMaxSide >= 1)
        p.Scale = std::min(1.0, static_cast<double>(options.RefineMaxSide) / std::max(masterW, masterH));
    if (p.Scale < 1) {
        // A very narrow master could round to a side of 0, hence the lower bound of 1.
        p.W = std::max(1, RoundEven(masterW * p.Scale));
        p.H = std::max(1, RoundEven(masterH * p.Scale));
    } else {
        p.W = masterW;
        p.H = masterH;
    }
    int longSide = std::max(p.W, p.H);
    p.BandRadius = std::max(4, static_cast<int>(static_cast<float>(longSide) * options.BandFrac));
    p.GuidedRadius = std::max(4, p.BandRadius / 2);
    std::tie(p.ModelW, p.ModelH) = ModnetSize(p.W, p.H);
    double k = longSide / 1200.0;
    // EstimateForeground computes its radii with these same formulas from the long side, so the
    // two places have to change together. A long side of 2400 gives 180 and 12; one of 100 falls
    // to the minimums 8 and 3.
    p.FgRadius1 = std::max(8, static_cast<int>(k * 90));
    p.FgRadius2 = std::max(3, static_cast<int>(k * 6));
    return p;
}

// Face position and height are given in master pixels. Everything up to the foreground estimate
// works at the planned size, and only the last step goes back to full size. A stop request or a
// failing model leaves by exception, so no partial result is returned.
MatteResult Matting::Run(const Rgb& master, const MatteOptions& options, float faceTop,
                         float faceHeight, const std::stop_token& stop) const {
    const int W = master.Width;
    const int H = master.Height;
    if (W < 1 || H < 1 || master.R.size() < Area(W, H) || master.G.size() < Area(W, H) ||
        master.B.size() < Area(W, H))
        throw ArgumentError("boş ana görüntü");
    MatteResult result;
    Stopwatch watch(result.TimingsMs);

    const Plan plan = PlanFor(W, H, options);
    const double s = plan.Scale;
    const int w = plan.W;
    const int h = plan.H;
    Rgb reduced;
    if (s < 1) {
        reduced = Img::ResizeRgb(master, w, h);
        watch.Lap("refine_resize");
    }
    const Rgb& image = s < 1 ? reduced : master;
    // The face measures have to follow the image to the matting size, or the head weight and the
    // frizz value would refer to the wrong scale.
    const float top = static_cast<float>(s * faceTop);
    const float face = static_cast<float>(s * faceHeight);

    // The kernels from the trimap to the foreground share their scratch; it
    // is gone before the upsample allocates the full-size planes.
    std::optional<Img::ScratchReuse> reuse;
    reuse.emplace();
    FloatMap alpha;
    double frizz = std::nan("");
    bool autoHair = false;
    if (options.Mode == MatteMode::Hassas) {
        alpha = BiRefNet(image, stop);
        result.Models.push_back(kBiRefNet);
        watch.Lap("birefnet");
        StopPoint(stop);
    } else {
        FloatMap a0 = Modnet(image, stop);
        result.Models.push_back(kModnet);
        watch.Lap("modnet");
        StopPoint(stop);
        FloatMap trimap = Img::Trimap(a0, w, h, plan.BandRadius);
        watch.Lap("trimap");
        FloatMap weight = Img::HeadWeight(w, h, top, face, 0.35f);
        FloatMap a1 = Img::GuidedBand(image, a0, trimap, plan.GuidedRadius, weight, options.GfEps,
                                      options.GfContrastTau);
        // The coarse alpha is no longer needed once the guided filter has used it, so it is
        // dropped before the later stages allocate.
        a0 = FloatMap();
        watch.Lap("guided_filter");
        StopPoint(stop);
        // Measured even when the hair stage was requested outright, so the result reports it for
        // every default-mode run; in the other mode it stays NaN.
        frizz = HairFrizz(trimap, a1, weight, w, h, options, face);
        // True only when the measurement itself switches the stage on, not when the caller asked
        // for it. The threshold is inclusive and uses the unrounded value.
        autoHair = !options.HairPlus && options.HairPlusAuto &&
                   frizz >= static_cast<double>(options.HairPlusAutoFrizz);
        if (options.HairPlus || autoHair) {
            HairResult hair = HairPlus(image, a1, trimap, weight, options, stop);
            a1 = std::move(hair.Alpha);
            result.VitTiles = hair.Tiles;
            result.VitPixels = hair.TilePixels;
            // Only a stage that ran tiles used the model.
            if (hair.Tiles > 0) result.Models.push_back(kVitMatte);
            watch.Lap("vitmatte");
        }
        alpha = std::move(a1);
    }

    Rgb fg = EstimateForeground(image, alpha, std::max(w, h));
    reuse.reset();
    watch.Lap("fg_estimate");
    StopPoint(stop);

    if (s < 1) {
        // The colour change at the matting size, brought up and added to the
        // master's own pixels; solid pixels keep the master exactly, so their
        // change is never resampled.
        const std::array<const float*, 3> src{image.R.data(), image.G.data(), image.B.data()};
        const std::array<const float*, 3> est{fg.R.data(), fg.G.data(), fg.B.data()};
        // Moves the small alpha aside because alpha itself becomes the full-size map below.
        FloatMap small = std::move(alpha);
        Rgb full;
        full.Width = W;
        full.Height = H;
        Img::Zeroed({&alpha, &full.R, &full.G, &full.B}, Area(W, H));
        const BilinearGrid grid(w, h, W, H);
        const std::array<const float*, 3> mst{master.R.data(), master.G.data(), master.B.data()};
        const std::array<float*, 3> dst{full.R.data(), full.G.data(), full.B.data()};
        Par::Rows(H, [&](int first, int last) {
            // The four small planes' rows resampled across, for the two
            // source rows that an output row blends; neighbouring output
            // rows share them.
            std::vector<float> kept(8 * static_cast<std::size_t>(W));
            std::vector<float> change(w);
            std::array<int, 2> keptRow{-1, -1};
            // Returns the resampled planes of source row sy, computing them only if neither slot
            // holds them. The other argument names the row needed alongside, whose slot must not
            // be overwritten. With rows 3 and 4 in slots 0 and 1, moving on to rows 4 and 5 reuses
            // slot 1 and replaces slot 0.
            auto across = [&](int sy, int other) {
                int k = keptRow[0] == sy ? 0 : keptRow[1] == sy ? 1 : -1;
                if (k < 0) {
                    k = keptRow[0] == other ? 1 : 0;
                    keptRow[k] = sy;
                    const std::size_t row = static_cast<std::size_t>(sy) * w;
                    // A slot is four rows of W floats: alpha, then the changes in red, green and
                    // blue.
                    float* out = kept.data() + static_cast<std::size_t>(4 * k) * W;
                    grid.Across(small.data() + row, out);
                    for (int c = 0; c < 3; ++c) {
                        for (int x = 0; x < w; ++x) change[x] = est[c][row + x] - src[c][row + x];
                        grid.Across(change.data(), out + static_cast<std::size_t>(c + 1) * W);
                    }
                }
                return kept.data() + static_cast<std::size_t>(4 * k) * W;
            };
            for (int y = first; y < last; ++y) {
                const BilinearGrid::Rows src = grid.RowsOf(y);
                const float* r0 = across(src.Y0, src.Y1);
                const float* r1 = across(src.Y1, src.Y0);
                const std::size_t row = static_cast<std::size_t>(y) * W;
                float* a = alpha.data() + row;
                // Solid pixels skip the change (adding 0 still turns a -0
                // into +0, as the sum always did).
                auto pixel = [&](int x) {
                    // Alpha is blended first because it decides whether the colour change is
                    // applied to this pixel at all.
                    const float ax = BilinearGrid::Down(src.Wy, r0[x], r1[x]);
                    a[x] = ax;
                    const bool solid = ax >= 0.995f;
                    for (int c = 0; c < 3; ++c) {
                        const std::size_t o = static_cast<std::size_t>(c + 1) * W + x;
                        const float d = solid ? 0.0f : BilinearGrid::Down(src.Wy, r0[o], r1[o]);
                        // The sum can leave the valid range: a master value of 0.95 with a change
                        // of 0.1 is held at 1.
                        dst[c][row + x] = std::clamp(mst[c][row + x] + d, 0.0f, 1.0f);
                    }
                };
                // Four pixels per vector, each lane computing what pixel()
                // does.
                using Float4 = float __attribute__((vector_size(16)));
                const Float4 wy{src.Wy, src.Wy, src.Wy, src.Wy};
                const Float4 zero{0, 0, 0, 0};
                const Float4 one{1, 1, 1, 1};
                const Float4 knee{0.995f, 0.995f, 0.995f, 0.995f};
                // Copies the bytes because row starts need not be aligned to 16, which
                // dereferencing a vector pointer would require.
                auto load = [](const float* p) {
                    Float4 v;
                    std::memcpy(&v, p, sizeof v);
                    return v;
                };
                int x = 0;
                for (; x + 4 <= W; x += 4) {
                    const Float4 ax = (one - wy) * load(r0 + x) + wy * load(r1 + x);
                    std::memcpy(a + x, &ax, sizeof ax);
                    // A per-lane mask, so solid and soft pixels can sit side by side in one
                    // vector.
                    const auto solid = ax >= knee;
                    for (int c = 0; c < 3; ++c) {
                        const std::size_t o = static_cast<std::size_t>(c + 1) * W + x;
                        const Float4 d = (one - wy) * load(r0 + o) + wy * load(r1 + o);
                        Float4 v = load(mst[c] + row + x) + (solid ? zero : d);
                        // Compares in the same order as std::clamp, so the lanes agree with the
                        // scalar path, NaN included.
                        v = v < zero ? zero : (one < v ? one : v);
                        std::memcpy(dst[c] + row + x, &v, sizeof v);
                    }
                }
                // Takes the up to three pixels left over when the width is not a multiple of 4.
                for (; x < W; ++x) pixel(x);
            }
        });
        // Replaced only after the loop, which still reads the small foreground through est.
        fg = std::move(full);
        watch.Lap("upsample");
    }

    // Records the path chosen, not the work done: a requested hair stage that found no hair still
    // reads default+sac, with VitTiles at 0.
    if (options.Mode == MatteMode::Hassas) result.Mode = "hassas";
    else if (options.HairPlus) result.Mode = "default+sac";
    else if (autoHair) result.Mode = "default+sac(auto)";
    else result.Mode = "default";
    result.Alpha = std::move(alpha);
    result.Foreground = std::move(fg);
    result.RefineWidth = w;
    result.RefineHeight = h;
    // NaN fails the comparison and passes through. Since the automatic choice used the unrounded
    // value, 9.996 is reported as 10 although it stayed below a threshold of 10.
    result.HairFrizz = std::abs(frizz) < 1e16 ? std::nearbyint(frizz * 100) / 100 : frizz;
    result.HairPlusAuto = autoHair;
    return result;
}

// Returns an alpha of the image's own size. The model sees the whole picture at ModnetSize, so
// fine edges are left to the guided filter and the hair stage.
FloatMap Matting::Modnet(const Rgb& image, const std::stop_token& stop) const {
    const int w = image.Width;
    const int h = image.Height;
    auto [mw, mh] = ModnetSize(w, h);
    const std::size_t plane = Area(mw, mh);
    std::vector<float> tensor(3 * plane);
    // The three planes reduced in one pass, each as Downsample would.
    const Rgb small = Img::ResizeRgb(image, mw, mh);
    const std::array<const FloatMap*, 3> src{&small.R, &small.G, &small.B};
    for (int c = 0; c < 3; ++c) {
        const float* p = src[c]->data();
        float* t = tensor.data() + c * plane;
        // Maps 0 to 1 onto -1 to 1.
        for (std::size_t i = 0; i < plane; ++i) t[i] = (p[i] - 0.5f) * 2;
    }
    std::vector<float> out = RunModel(pool_, kModnet, tensor, {1, 3, mh, mw}, plane, stop);
    FloatMap alpha = Img::ResizeMap(out, mw, mh, w, h);
    Par::Rows(h, [&](int first, int last) {
        const auto end = alpha.begin() + static_cast<std::ptrdiff_t>(Area(w, last));
        // Model output and resampling are not relied on to stay within 0 to 1.
        for (auto v = alpha.begin() + static_cast<std::ptrdiff_t>(Area(w, first)); v != end; ++v)
            *v = std::clamp(*v, 0.0f, 1.0f);
    });
    return alpha;
}

// Squeezes the whole image into a fixed square whatever its proportions; resizing the output to
// the image's own width and height undoes the stretch.
FloatMap Matting::BiRefNet(const Rgb& image, const std::stop_token& stop) const {
    constexpr int n = kBiRefNetSide;
    constexpr std::size_t plane = static_cast<std::size_t>(n) * n;
    constexpr std::array<float, 3> mean{0.485f, 0.456f, 0.406f};
    constexpr std::array<float, 3> dev{0.229f, 0.224f, 0.225f};
    std::vector<float> tensor(3 * plane);
    const std::array<const PixelVector<float>*, 3> src{&image.R, &image.G, &image.B};
    for (int c = 0; c < 3; ++c) {
        FloatMap small = Img::Downsample(*src[c], image.Width, image.Height, n, n);
        float* t = tensor.data() + c * plane;
        // Each channel is shifted and scaled by its own pair: a red value of 0.485 becomes 0, and
        // 0.714 becomes 1.
        for (std::size_t i = 0; i < plane; ++i) t[i] = (small[i] - mean[c]) / dev[c];
    }
    std::vector<float> out = RunModel(pool_, kBiRefNet, tensor, {1, 3, n, n}, plane, stop);
    // One value outside 0 to 1 marks the entire output as logits. The choice is made for the whole
    // map, since applying the sigmoid to single pixels would mix two scales. A logit of 0 becomes
    // 0.5 and one of 2 about 0.88.
    bool logits = std::any_of(out.begin(), out.end(), [](float v) { return v < 0 || v > 1; });
    if (logits)
        for (float& v : out) v = 1 / (1 + std::exp(-v));
    return Img::ResizeMap(out, n, n, image.Width, image.Height);
}

// The blur radii grow with the long side, so the estimate behaves alike at different matting
// sizes.
Rgb Matting::EstimateForeground(const Rgb& image, std::span<const float> alpha, int longSide) {
    double k = longSide / 1200.0;
    int r1 = std::max(8, static_cast<int>(k * 90));
    int r2 = std::max(3, static_cast<int>(k * 6));
    return Img::BlurFusionTwice(image, alpha, r1, r2);
}

// Adds up the cells whose variation reaches HairPlusCellTv and divides by the face height in
// cells, which makes the value independent of how large the person appears. A face of 320 pixels
// with cells of 32 spans 10 cells, so strong cells totalling 100 give a frizz of 10.
double Matting::HairFrizz(std::span<const float> trimap, std::span<const float> alpha,
                          std::span<const float> weight, int w, int h, const MatteOptions& options,
                          float faceHeight) {
    if (options.HairPlusCell < 1) throw ArgumentError("geçersiz saç ayarları");
    CheckMaps({trimap, alpha, weight}, w, h);
    std::vector<float> v = CellVariations(trimap, alpha, weight, w, h, options.HairPlusCell);
    double sum = 0;
    for (float x : v)
        if (x >= options.HairPlusCellTv) sum += x;
    float cells = faceHeight / static_cast<float>(options.HairPlusCell);
    // The divisor never drops below 1, so a tiny or zero face height cannot inflate the result.
    return sum / std::max(1.0, static_cast<double>(cells));
}

// Covers a to b with equally spaced tiles that overlap by about the given amount or more. For 0 to
// 1500 with tile 640 and overlap 64, three tiles are needed and the step is 430: 0 to 640, 430 to
// 1070 and 860 to 1500.
std::vector<std::pair<int, int>> Matting::Spans(int a, int b, int tile, int overlap) {
    if (tile >= b - a) return {{a, b}};
    if (tile <= overlap) throw ArgumentError("karo kenarı örtüşmeden küçük");
    int n = static_cast<int>(std::ceil(static_cast<double>(b - a - overlap) / (tile - overlap)));
    // The range is longer than one tile here, so n is at least 2 and the divisor is not 0.
    double step = static_cast<double>(b - a - tile) / (n - 1);
    std::vector<std::pair<int, int>> spans;
    for (int i = 0; i < n; ++i) {
        int start = a + RoundEven(step * i);
        spans.emplace_back(start, std::min(start + tile, b));
    }
    return spans;
}

// Finds the regions worth a VitMatte run in three steps: group strong cells into boxes, merge
// boxes that lie close, then cut them into tiles and keep the best within the limits.
// candidatePixels receives the area of all tiles before that selection, which lets HairPlus judge
// whether its scale is too large.
std::vector<Matting::Box> Matting::HairBoxes(std::span<const float> trimap,
                                             std::span<const float> alpha,
                                             std::span<const float> weight, int w, int h,
                                             const MatteOptions& options,
                                             std::int64_t& candidatePixels) {
    CheckOptions(options);
    CheckMaps({trimap, alpha, weight}, w, h);
    const int c = options.HairPlusCell;
    const int m = options.HairPlusMargin;
    const int cols = (w + c - 1) / c;
    const int rows = (h + c - 1) / c;
    const std::vector<float> v = CellVariations(trimap, alpha, weight, w, h, c);
    auto hair = [&](std::size_t i) { return v[i] >= options.HairPlusCellTv; };

    struct Candidate {
        double Mass;
        Box B;
    };
    std::vector<Candidate> cands;
    std::vector<std::uint8_t> seen(v.size());
    std::vector<int> stack;
    for (std::size_t start = 0; start < v.size(); ++start) {
        if (seen[start] || !hair(start)) continue;
        // Marked when pushed rather than when popped, so no cell enters the stack twice or is
        // counted twice in the mass.
        seen[start] = 1;
        stack.assign(1, static_cast<int>(start));
        int minC = cols, minR = rows, maxC = -1, maxR = -1;
        double mass = 0;
        while (!stack.empty()) {
            int i = stack.back();
            stack.pop_back();
            int col = i % cols;
            int row = i / cols;
            minC = std::min(minC, col);
            maxC = std::max(maxC, col);
            minR = std::min(minR, row);
            maxR = std::max(maxR, row);
            mass += v[i];
            // Diagonal neighbours connect as well, so a slanting strand stays one group.
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int nc = col + dx;
                    int nr = row + dy;
                    if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
                    std::size_t j = static_cast<std::size_t>(nr) * cols + nc;
                    if (seen[j] || !hair(j)) continue;
                    seen[j] = 1;
                    stack.push_back(static_cast<int>(j));
                }
            }
        }
        if (mass < options.HairPlusMinMass) continue;
        // Converts cells to pixels, grows the box by the margin and clips it to the map. Columns 3
        // to 5 with cell and margin both 32 give 64 to 224.
        cands.push_back({mass, Box{std::max(0, c * minC - m), std::max(0, c * minR - m),
                                   std::min(w, c * (maxC + 1) + m), std::min(h, c * (maxR + 1) + m)}});
    }

    // Starts over after every merge, since the larger box may now reach others. Each merge removes
    // one candidate, so the loop ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < cands.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < cands.size() && !merged; ++j) {
                const Box& a = cands[i].B;
                const Box& b = cands[j].B;
                // Taken by value before the list changes, because a and b refer to its elements.
                Box u = a.Union(b);
                // True when the gap is at most one cell in both directions, overlap included.
                bool near = b.X1 + c >= a.X0 && a.X1 + c >= b.X0 && b.Y1 + c >= a.Y0 && a.Y1 + c >= b.Y0;
                // Also joins boxes further apart if little empty area is added: two 100 by 100
                // boxes 50 apart have a union of 25000, under 1.3 times 20000.
                bool compact = 1.3 * static_cast<double>(a.Area() + b.Area()) >= static_cast<double>(u.Area());
                if (near || compact) {
                    cands[i] = {cands[i].Mass + cands[j].Mass, u};
                    cands.erase(cands.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }

    std::vector<Candidate> tiles;
    for (const Candidate& cand : cands) {
        auto xs = Spans(cand.B.X0, cand.B.X1, options.HairPlusTile, 2 * m);
        auto ys = Spans(cand.B.Y0, cand.B.Y1, options.HairPlusTile, 2 * m);
        for (auto [ya, yb] : ys) {
            for (auto [xa, xb] : xs) {
                double mass = 0;
                // Rounds outward, so a cell that a tile only touches counts in full, and a cell in
                // an overlap counts for both tiles.
                int re = std::min((yb + c - 1) / c, rows);
                int ce = std::min((xb + c - 1) / c, cols);
                for (int row = ya / c; row < re; ++row)
                    for (int col = xa / c; col < ce; ++col) {
                        std::size_t i = static_cast<std::size_t>(row) * cols + col;
                        if (hair(i)) mass += v[i];
                    }
                if (mass >= options.HairPlusMinMass) tiles.push_back({mass, Box{xa, ya, xb, yb}});
            }
        }
    }

    candidatePixels = 0;
    for (const Candidate& t : tiles) candidatePixels += t.B.Area();
    // Ranks by mass per side length, so size alone does not win: mass 30 on 200 by 200 scores 0.15
    // and goes before mass 60 on 640 by 640, about 0.094. The stable sort keeps ties in scan
    // order.
    std::stable_sort(tiles.begin(), tiles.end(), [](const Candidate& a, const Candidate& b) {
        return a.Mass / std::sqrt(static_cast<double>(a.B.Area())) >
               b.Mass / std::sqrt(static_cast<double>(b.B.Area()));
    });
    std::vector<Box> selected;
    std::int64_t total = 0;
    for (const Candidate& t : tiles) {
        if (static_cast<int>(selected.size()) >= options.HairPlusMaxTiles) break;
        // Skips instead of stopping, so a smaller tile further down can still use the remaining
        // budget. After 250000 of 409600 pixels, a tile of 160000 is passed over but one of 90000
        // fits.
        if (total + t.B.Area() > options.HairPlusMaxPixels) continue;
        selected.push_back(t.B);
        total += t.B.Area();
    }
    return selected;
}

// Refines only the uncertain pixels inside the chosen tiles and leaves every other alpha value as
// it came in. Tiles are run at a working scale and blended with soft borders, then mixed into the
// full-size alpha by coverage and head weight.
Matting::HairResult Matting::HairPlus(const Rgb& image, std::span<const float> alpha,
                                      std::span<const float> trimap, std::span<const float> weight,
                                      const MatteOptions& options, const std::stop_token& stop) const {
    CheckOptions(options);
    const int W = image.Width;
    const int H = image.Height;
    CheckMaps({alpha, trimap, weight}, W, H);
    const int maxDim = std::max(W, H);
    const double floor = static_cast<double>(options.HairPlusMinSide) / maxDim;
    double s = std::min(1.0, static_cast<double>(options.HairPlusMaxSide) / maxDim);

    int sw = W, sh = H;
    Rgb wImage;
    FloatMap wTrimap, wWeight, wAlpha;
    std::vector<Box> boxes;
    // Makes at most two passes: if the first finds more hair area than the budget allows, the
    // scale is lowered once and the boxes are searched again.
    for (int attempt = 0;; ++attempt) {
        sw = RoundEven(W * s);
        sh = RoundEven(H * s);
        if (s < 1) {
            wImage = Img::ResizeRgb(image, sw, sh);
            wTrimap = Img::ResizeMap(trimap, W, H, sw, sh);
            wWeight = Img::ResizeMap(weight, W, H, sw, sh);
            wAlpha = Img::ResizeMap(alpha, W, H, sw, sh);
        } else {
            wTrimap.assign(trimap.begin(), trimap.begin() + static_cast<std::ptrdiff_t>(Area(W, H)));
        }
        // Resampling blends the three trimap levels, but later tests compare with exactly 0.5, so
        // the values are snapped back.
        for (float& t : wTrimap) t = t > 0.95f ? 1.0f : (t < 0.05f ? 0.0f : 0.5f);
        std::span<const float> a = s < 1 ? std::span<const float>(wAlpha) : alpha;
        std::span<const float> wt = s < 1 ? std::span<const float>(wWeight) : weight;
        std::int64_t pixels = 0;
        boxes = HairBoxes(wTrimap, a, wt, sw, sh, options, pixels);
        // The minimum never exceeds the current scale, so a small image is not enlarged: with a
        // long side of 800 and a minimum of 900 it stays at scale 1.
        double minScale = std::min(s, floor);
        if (attempt == 1 || pixels <= options.HairPlusMaxPixels || s <= minScale + 0.000001) break;
        // Area goes with the square of the scale, hence the root; 0.97 leaves some room. From
        // scale 0.75 with twice the allowed pixels this gives about 0.514, which a 1600-pixel
        // image with a minimum side of 900 raises to 0.5625.
        s = std::max(s * std::sqrt(static_cast<double>(options.HairPlusMaxPixels) / pixels) * 0.97,
                     minScale);
    }

    HairResult result;
    if (boxes.empty()) {
        result.Alpha.assign(alpha.begin(), alpha.begin() + static_cast<std::ptrdiff_t>(Area(W, H)));
        return result;
    }
    const Rgb& img = s < 1 ? wImage : image;
    const std::size_t n = Area(sw, sh);
    FloatMap sumA(n), sumS(n);
    const int m = options.HairPlusMargin;
    // Weight of the k-th pixel from a tile border, reaching 1 at the margin: with a margin of 32,
    // the first pixel has 1/32 and the 32nd has 1.
    auto ramp = [m](int k) { return std::clamp(static_cast<float>(k) / m, 0.0f, 1.0f); };
    for (const Box& b : boxes) {
        StopPoint(stop);
        const int bw = b.W();
        const int bh = b.H();
        // Sides are padded up to multiples of 32, so 200 becomes 224. The padding stays 0, which
        // is mid grey in the colour planes and known backdrop in the trimap plane, and its output
        // is never read.
        const int tw = (bw + 31) / 32 * 32;
        const int th = (bh + 31) / 32 * 32;
        const std::size_t plane = Area(tw, th);
        std::vector<float> tensor(4 * plane);
        for (int i = 0; i < bh; ++i) {
            std::size_t src = static_cast<std::size_t>(b.Y0 + i) * sw + b.X0;
            std::size_t dst = static_cast<std::size_t>(i) * tw;
            for (int j = 0; j < bw; ++j) {
                // Colours go from 0 to 1 onto -1 to 1, while the fourth plane takes the trimap
                // values unscaled.
                tensor[dst + j] = (img.R[src + j] - 0.5f) * 2;
                tensor[plane + dst + j] = (img.G[src + j] - 0.5f) * 2;
                tensor[2 * plane + dst + j] = (img.B[src + j] - 0.5f) * 2;
                tensor[3 * plane + dst + j] = wTrimap[src + j];
            }
        }
        std::vector<float> out = RunModel(pool_, kVitMatte, tensor, {1, 4, th, tw}, plane, stop);
        for (int i = 0; i < bh; ++i) {
            // A tile border fades in, except where it lies on the image edge: no neighbour can
            // take over there, so it keeps full weight.
            float topR = b.Y0 == 0 ? 1.0f : ramp(i + 1);
            float bottomR = b.Y0 + bh == sh ? 1.0f : ramp(bh - i);
            float rowW = std::min(topR, bottomR);
            std::size_t src = static_cast<std::size_t>(b.Y0 + i) * sw + b.X0;
            for (int j = 0; j < bw; ++j) {
                if (wTrimap[src + j] != 0.5f) continue;
                float left = b.X0 == 0 ? 1.0f : ramp(j + 1);
                float right = b.X0 + bw == sw ? 1.0f : ramp(bw - j);
                float q = std::min({rowW, left, right});
                if (q <= 0) continue;
                // Accumulates weighted values and weights separately, so overlapping tiles average
                // without a visible seam.
                sumA[src + j] += std::clamp(out[static_cast<std::size_t>(i) * tw + j], 0.0f, 1.0f) * q;
                sumS[src + j] += q;
            }
        }
        result.TilePixels += b.Area();
    }
    result.Tiles = static_cast<int>(boxes.size());

    // sumS becomes the coverage, sumA the coverage-scaled blend.
    for (std::size_t i = 0; i < n; ++i) {
        // Overlap can push the weight above 1. A value sum of 0.6 with weight 1.5 becomes coverage
        // 1 and blend 0.4.
        float cov = std::min(1.0f, sumS[i]);
        if (sumS[i] > 0) sumA[i] = cov * sumA[i] / sumS[i];
        sumS[i] = cov;
    }
    // Both maps are resampled while the blend is still scaled by coverage, so pixels without any
    // do not pull their neighbours towards 0; the later division restores the value.
    if (s < 1) {
        sumA = Img::ResizeMap(sumA, sw, sh, W, H);
        sumS = Img::ResizeMap(sumS, sw, sh, W, H);
    }
    result.Alpha.assign(alpha.begin(), alpha.begin() + static_cast<std::ptrdiff_t>(Area(W, H)));
    for (std::size_t i = 0, e = Area(W, H); i < e; ++i) {
        float cov = sumS[i];
        // Uses the caller's trimap, not the snapped working copy, so known pixels stay untouched.
        // Very low coverage is skipped because dividing by it would be unreliable.
        if (trimap[i] != 0.5f || !(cov > 0.01f)) continue;
        // The head weight limits the change: where it is 0 the old alpha remains. With k at 0.5,
        // an alpha of 0.5 and a tile value of 0.9 give 0.7.
        float k = std::min(1.0f, cov) * weight[i];
        float val = std::clamp(sumA[i] / cov, 0.0f, 1.0f);
        result.Alpha[i] = (1 - k) * result.Alpha[i] + k * val;
    }
    return result;
}

}  // namespace selvano
