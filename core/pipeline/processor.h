#pragma once

#include <optional>
#include <span>

#include "core/analyze/head_geometry.h"
#include "core/analyze/rect_i.h"
#include "core/imaging/affine.h"
#include "core/imaging/maps.h"
#include "core/master/geometry_info.h"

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
};

// The master geometry steps of a processing run. Stateless; safe from any
// thread. Maps are row-major W x H.
struct Processor {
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
    // Lowers the crown to the hair top found in alpha (already multiplied by
    // the validity map) when that lies below the skull estimate; updates
    // HairTopY, HeadPx and HeadClippedTop.
    static void CorrectCrown(GeometryInfo& geometry, std::span<const float> alpha,
                             std::span<const float> valid, int w, int h);
};

}  // namespace selvano
