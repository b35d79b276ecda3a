#pragma once

#include "core/analyze/landmarks.h"
#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/master/geometry_info.h"
#include "core/retouch/retouch_params.h"

namespace selvano {

// What a processing run keeps so that edits can be rendered later from the
// master as it was before retouching. Filled once; never changed after.
struct EditBase {
    // The matting foreground, before retouching.
    selvano::Rgb Image;
    // The run's alpha, Image's size.
    FloatMap Alpha;
    // In master coordinates.
    selvano::Landmarks Landmarks;
    // As the run asked, before any biometric clamp.
    RetouchParams Retouch;
    GeometryInfo Geometry;
};

}  // namespace selvano
