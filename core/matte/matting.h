#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/matte/matte_options.h"
#include "core/matte/matte_result.h"

namespace selvano {

class OrtPool;

// Separates the person from the backdrop of a master: an alpha matte and
// foreground colours freed of the backdrop.
//
// Thread-safe: holds only the pool, every call works on buffers of its own.
// The first run of a mode opens its model in the pool (seconds for the heavy
// ones); the heavy models run one inference at a time across the process.
class Matting {
public:
    // A pixel rectangle, right and bottom exclusive.
    struct Box {
        int X0 = 0;
        int Y0 = 0;
        int X1 = 0;
        int Y1 = 0;

        int W() const { return X1 - X0; }
        int H() const { return Y1 - Y0; }
        std::int64_t Area() const { return static_cast<std::int64_t>(W()) * H(); }
        Box Union(const Box& o) const;

        bool operator==(const Box&) const = default;
    };

    // The sizes a run derives from the master's size and the options.
    struct Plan {
        // Matting scale (1: full size) and matting size.
        double Scale = 1;
        int W = 0;
        int H = 0;
        int BandRadius = 0;
        int GuidedRadius = 0;
        // MODNet input size.
        int ModelW = 0;
        int ModelH = 0;
        // Blur-fusion radii of the foreground estimation.
        int FgRadius1 = 0;
        int FgRadius2 = 0;

        bool operator==(const Plan&) const = default;
    };

    struct HairResult {
        FloatMap Alpha;
        int Tiles = 0;
        std::int64_t TilePixels = 0;
    };

    explicit Matting(OrtPool& pool) : pool_(pool) {}

    // master is read only; faceTop and faceHeight are the top and height of
    // the face landmark box in master pixels. Model failures (a missing
    // file, a model without input or output) propagate.
    // A stop, asked between the stages and the hair tiles, ends the run
    // with OperationCanceledError.
    MatteResult Run(const Rgb& master, const MatteOptions& options, float faceTop,
                    float faceHeight, const std::stop_token& stop = {}) const;

    // MODNet alpha of the image's size, 0..1.
    FloatMap Modnet(const Rgb& image, const std::stop_token& stop = {}) const;
    // BiRefNet alpha of the image's size; logits are detected and mapped.
    FloatMap BiRefNet(const Rgb& image, const std::stop_token& stop = {}) const;
    // The hair stage on maps of the matting size.
    HairResult HairPlus(const Rgb& image, std::span<const float> alpha,
                        std::span<const float> trimap, std::span<const float> weight,
                        const MatteOptions& options,
                        const std::stop_token& stop = {}) const;

    static Plan PlanFor(int masterW, int masterH, const MatteOptions& options);
    // MODNet input size for an image of w x h.
    static std::pair<int, int> ModnetSize(int w, int h);
    // Two blur-fusion passes with radii scaled by longSide.
    static Rgb EstimateForeground(const Rgb& image, std::span<const float> alpha, int longSide);
    // Frizzy-hair cells per face height in cells.
    static double HairFrizz(std::span<const float> trimap, std::span<const float> alpha,
                            std::span<const float> weight, int w, int h,
                            const MatteOptions& options, float faceHeight);
    // Tiles for the hair model, densest first; candidatePixels receives the
    // area of every tile candidate before selection.
    static std::vector<Box> HairBoxes(std::span<const float> trimap, std::span<const float> alpha,
                                      std::span<const float> weight, int w, int h,
                                      const MatteOptions& options, std::int64_t& candidatePixels);
    // Tile positions from a (inclusive) to b (exclusive).
    static std::vector<std::pair<int, int>> Spans(int a, int b, int tile, int overlap);

private:
    OrtPool& pool_;
};

}  // namespace selvano
