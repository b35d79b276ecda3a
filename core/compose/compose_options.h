#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/imaging/affine.h"
#include "core/imaging/bitmap.h"

namespace selvano {

// Choices of one composition; the defaults are what a caller without
// options gets.
struct ComposeOptions {
    // "#RRGGBB"; absent: the specification's first colour, else white.
    std::optional<std::string> Background;
    // Absent: the specification's dpi, else 300.
    std::optional<std::int32_t> Dpi;
    // Share of the free height above the head when there is no eye line.
    double TopMarginShare = 0.38;
    // Final unsharp mask strength; 0 or less skips it.
    double OutputSharpen = 0.25;
    std::int32_t JpegQuality = 95;

    bool operator==(const ComposeOptions&) const = default;
};

// One composed output photo with the measures the compliance checks read.
struct ComposeResult {
    // Opaque RGBA at the specification's pixel size.
    Bitmap Image;
    // Pixels per inch of the photo; the JPEG's density.
    std::int32_t Dpi = 0;
    double HeadMm = 0;
    double EyeFromBottomMm = 0;
    // Dpi over the enlargement when the master had to be enlarged: the
    // master pixels that fall on one inch of the photo.
    double EffectiveDpi = 0;
    // Share of the rows, from the bottom, below the source frame.
    double UncoveredBottomFrac = 0;
    // Share of the top row's pixels that show the cut-out (more than half
    // opaque): hair or head running off the photo's top edge.
    double TopEdgeSubjectFrac = 0;
    // Share of the photo's columns where the person is cut straight by the
    // master's top edge lying inside the photo, with background above.
    double TopCutSubjectFrac = 0;
    // "#RRGGBB", upper case.
    std::string Background;
    // Photo pixels per master pixel.
    double ScaleFromMaster = 0;
    // Made at the specification's digital pixel size (its pixel width and
    // height, whatever its millimetre aspect).
    bool AtPixelSize = false;
    // Photo point to master point (both with pixel centres at +0.5).
    Affine MasterFromPhoto;

    bool operator==(const ComposeResult&) const = default;
};

}  // namespace selvano
