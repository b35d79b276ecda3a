#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/analyze/head_geometry.h"
#include "core/analyze/rect_i.h"
#include "core/imaging/affine.h"
#include "core/imaging/maps.h"
#include "core/analyze/face_analyzer.h"
#include "core/import/import_result.h"
#include "core/master/geometry_info.h"
#include "core/master/recipe.h"
#include "core/matte/matting.h"
#include "core/models/model_store.h"
#include "core/models/ort_pool.h"
#include "core/pipeline/process_options.h"
#include "core/pipeline/process_result.h"
#include "core/specs/spec_db.h"

namespace selvano {

// Size of the master frame: the largest head in pixels and the margins
// around it in head heights.
struct MasterFrameOptions {
    double MasterMaxHeadPx = 900;
    double MasterTopHeads = 0.3;
    double MasterBottomHeads = 1.6;
    double MasterWidthHeads = 2.4;
};

// The master frame: its geometry record, its size and the source-to-master
// transform.
struct MasterFrame {
    GeometryInfo Geometry;
    int W = 0;
    int H = 0;
    Affine T;
    // The head height in master pixels, unrounded.
    double HeadPx = 0;
};

// The processing engine: one chosen frame to a master image, the output
// photos of every requested specification, their compliance files and the
// recipe document.
//
// One per program. Process may run on several threads at once: a run keeps
// its state to itself and shares only the specification table, the pool and
// the analyzer and matting engine over it. Building one sets Par::Threads for
// the whole process and opens no model. The static members (master geometry
// steps) are stateless and safe from any thread; maps are row-major W x H.
class Processor {
public:
    // workers sets Par::Threads (at least 1) and the pool's threads; specs
    // absent loads the built-in table.
    Processor(ModelStore store, int workers, std::optional<SpecDb> specs = std::nullopt,
              bool lowMemory = false);
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    OrtPool& Pool() { return *pool_; }
    // The same models with one thread per inference, for work that runs
    // many frames side by side (scoring a card): the frames share the
    // cores, not each inference.
    OrtPool& CardPool() { return *cardPool_; }
    const SpecDb& Specs() const { return specs_; }

    // Runs on the caller's thread. preloaded, when given, is used instead of
    // reading sourcePath, whose file name still names the input and the work
    // folder. Missing files and models, unreadable data and unknown ids end
    // the run with status "error"; other failures propagate.
    ProcessResult Process(const std::string& sourcePath, const ImportResult* preloaded,
                          const ProcessOptions& options);

    // Closes every opened inference session.
    void Dispose() {
        pool_->Dispose();
        cardPool_->Dispose();
    }

    // A recipe with its source and analysis parts filled.
    static Recipe NewRecipe(const ImportResult& upright, const FaceAnalysis& analysis);
    // outDir joined with the stem of sourcePath's file name when that is a
    // plain name; otherwise a safe replacement, so the folder never leaves
    // outDir.
    static std::string WorkFolder(const std::string& outDir, const std::string& sourcePath);
    // The decoder text of the recipe for an import.
    static std::string DecoderName(const ImportResult& import);

    // Eyes level, eye midpoint on the centre column, the head at most
    // MasterMaxHeadPx tall (never enlarged).
    static MasterFrame MasterGeometry(const HeadGeometry& head, double rollDeg,
                                      const MasterFrameOptions& options = {});
    // Clears valid outside the source region (edges inside).
    static void RestrictToRegion(std::span<float> valid, int w, int h, const RectI& region,
                                 const Affine& masterToSource);
    // Row just below the source frame on the centre column; nothing when
    // the frame reaches the last row, 0 when the column has no source.
    static std::optional<double> SourceBottom(std::span<const float> valid, int w, int h);
    // First row above limit with enough foreground in the band; NaN when none.
    static double HairTop(std::span<const float> alpha, int w, int h, double centre, double half,
                          double limit);
    // More than an eighth of the band's columns show the person touching the
    // source frame's top edge.
    static bool HeadClippedTop(std::span<const float> alpha, std::span<const float> valid, int w,
                               int h, double centre, double half);
    // When one of the top three rows holds the person (more than
    // max(3, w / 200) columns above half alpha) where the source region goes
    // on above the master, the master's top edge cuts hair the source holds:
    // the most master rows the source holds above those columns. 0 when
    // nothing is cut so.
    static double SourceRowsAboveCut(std::span<const float> alpha, int w, int h,
                                     const Affine& masterToSource, const RectI& source);
    // Rows that can be taken off the top while keeping pad rows above the
    // first row that holds the person; at most most, at least 0.
    static int SpareTopRows(std::span<const float> alpha, int w, int h, int most, int pad);
    // The frame without its first rows: the transform, the height, the
    // points and the top margin follow.
    static void DropTopRows(MasterFrame& frame, int rows);
    // Lowers the crown to the hair top found in alpha (already multiplied by
    // the validity map) when that lies below the skull estimate; updates
    // HairTopY, HeadPx and HeadClippedTop.
    static void CorrectCrown(GeometryInfo& geometry, std::span<const float> alpha,
                             std::span<const float> valid, int w, int h);

private:
    std::unique_ptr<OrtPool> pool_;
    std::unique_ptr<OrtPool> cardPool_;
    SpecDb specs_;
    FaceAnalyzer analyzer_;
    Matting matting_;
};

}  // namespace selvano
