#pragma once

#include <initializer_list>
#include <span>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"

namespace selvano {

// The sampling positions of Img::ResizeMap from srcW x srcH to dstW x dstH,
// for callers that resample several planes, or only some pixels, row by row:
// At gives the value ResizeMap would store, bit for bit. Sizes at least 1.
class BilinearGrid {
public:
    struct Taps {
        const float* Row0;
        const float* Row1;
        float Wy;
    };

    BilinearGrid(int srcW, int srcH, int dstW, int dstH);

    // The two source rows and the weight of output row y.
    struct Rows {
        int Y0;
        int Y1;
        float Wy;
    };

    // Source rows and weight of output row y in the map.
    Taps Row(const float* map, int y) const;
    Rows RowsOf(int y) const;
    // A source row resampled across, out[x] for every output column x:
    // At(t, x) is Down(t.Wy, across of t.Row0 at x, across of t.Row1 at x),
    // bit for bit, so that rows shared by several output rows are resampled
    // once.
    void Across(const float* row, float* out) const;
    static float Down(float wy, float a0, float a1) { return (1 - wy) * a0 + wy * a1; }
    float At(const Taps& t, int x) const {
        float a = wx_[x];
        int x0 = x0_[x];
        int x1 = x1_[x];
        return (1 - t.Wy) * ((1 - a) * t.Row0[x0] + a * t.Row0[x1]) +
               t.Wy * ((1 - a) * t.Row1[x0] + a * t.Row1[x1]);
    }

private:
    int srcW_;
    int srcH_;
    float sy_;
    std::vector<int> x0_;
    std::vector<int> x1_;
    std::vector<float> wx_;
};

// Per-pixel kernels on float maps and Rgb images. Each returns new outputs,
// reads its inputs only and runs its rows through Par::Rows; results never
// depend on Par::Threads. Maps shorter than their stated size are rejected
// with ArgumentError.
struct Img {
    struct Fusion {
        Rgb Foreground;
        Rgb Background;
    };

    // Bilinear resize. Throws ArgumentError on an empty source.
    static FloatMap ResizeMap(std::span<const float> map, int srcW, int srcH, int dstW, int dstH);
    // Box mean of radius r, the window clipped at the borders; O(w * h) for any r.
    static FloatMap Box(std::span<const float> map, int w, int h, int r);
    // The same means written to out, which may be map itself; scratch holds
    // w * h values. Neither needs clearing first.
    static void Box(std::span<const float> map, int w, int h, int r, std::span<float> out,
                    std::span<float> scratch);
    // Binary morphology with a (2r + 1)^2 square; outside pixels count for neither.
    static BoolMap Dilate(std::span<const std::uint8_t> mask, int w, int h, int r);
    static BoolMap Erode(std::span<const std::uint8_t> mask, int w, int h, int r);
    // 1 (sure foreground), 0.5 (unknown band) or 0.
    static FloatMap Trimap(std::span<const float> alpha, int w, int h, int r);
    // Colour guided filter of alpha, applied only on the trimap's 0.5 band;
    // coefficients are solved only within r of the band. weight may be empty
    // (no weight map). Needs no map-size scratch.
    static FloatMap GuidedBand(const Rgb& guide, std::span<const float> alpha,
                               std::span<const float> trimap, int r,
                               std::span<const float> weight, float eps, float confRef);
    // 1 down to the knee row (top + 1.05 head), falling to 0 one span (head * k) below.
    static FloatMap HeadWeight(int w, int h, float top, float head, float k);
    // One blur-fusion step of foreground and background estimation.
    static Fusion BlurFusion(const Rgb& image, const Rgb& foreground, const Rgb& background,
                             std::span<const float> alpha, int r);
    // The foreground of BlurFusion with radius r2 applied to the result of
    // BlurFusion with radius r1 from the image as both estimates, to float
    // rounding, without map-size scratch or the backgrounds.
    static Rgb BlurFusionTwice(const Rgb& image, std::span<const float> alpha, int r1, int r2);
    // While one lives on a thread, the largest scratch block that the box,
    // trimap and one-step fusion kernels called on that thread free is kept
    // and handed to the next of them that fits in it, so that a run of
    // kernels clears fresh pages once; the kept block is freed when the
    // outermost one ends. Results never depend on it.
    class ScratchReuse {
    public:
        ScratchReuse();
        ~ScratchReuse();
        ScratchReuse(const ScratchReuse&) = delete;
        ScratchReuse& operator=(const ScratchReuse&) = delete;
    };
    // Area-weighted reduction; bilinear when the reduction is mild both ways.
    // Throws ArgumentError on an empty source.
    static FloatMap Downsample(std::span<const float> map, int srcW, int srcH, int dstW, int dstH);
    // Sets each map to n zeros, the maps spread over Par's workers: the first
    // touch of a fresh camera-size buffer costs more than the pass that
    // fills it, and one thread would take every map's page faults in turn.
    static void Zeroed(std::initializer_list<FloatMap*> maps, std::size_t n);
    // k quarter turns clockwise; k = 0 (mod 4) hands the image back untouched.
    static Rgb RotateQuarter(Rgb image, int k);
    // Downsample of each plane.
    static Rgb ResizeRgb(const Rgb& image, int w, int h);
    // ResizeRgb of the image and Downsample of its w x h alpha in one pass,
    // bit for bit those two calls.
    static void ResizeRgbAlpha(const Rgb& image, std::span<const float> alpha, int w, int h, Rgb& out,
                               FloatMap& outAlpha);
};

}  // namespace selvano
