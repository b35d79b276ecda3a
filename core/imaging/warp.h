#pragma once

#include "core/imaging/affine.h"
#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/imaging/source_image.h"

namespace selvano {

struct Warp {
    // Resamples source into an outW x outH image through transform, which maps
    // output pixel coordinates to source pixel coordinates (pass the Inverse of
    // a source-to-output transform). Strong reductions box-reduce the source
    // first. validity receives 1 where the output pixel centre maps into the
    // closed source rectangle, else 0. Several warps may share one source.
    static Rgb Apply(const SourceImage& source, int outW, int outH, FloatMap& validity,
                     const Affine& transform);
};

}  // namespace selvano
