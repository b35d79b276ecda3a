#pragma once

#include <span>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/retouch/retouch_params.h"

namespace selvano {

struct Landmarks;

// Face retouching and the studio look on a master's sRGB-encoded planes.
//
// Static and stateless; each call changes only the image passed in, so
// several runs may retouch different images at once. Box passes are
// row-parallel through Par::Rows.
struct Retoucher {
    // Skin smoothing, eye, brow and lip sharpening and blemish healing on a
    // crop around the face, written back in place. landmarks and the spots
    // are in the image's pixels.
    static void Apply(Rgb& image, const Landmarks& landmarks, const RetouchParams& params);
    // The same on an image that is already the face crop.
    static void ApplyRoi(Rgb& image, const Landmarks& landmarks, const RetouchParams& params);
    // Contrast, clarity and skin shadow fill of the subject; pixels with
    // alpha 0 or less never change. alpha is straight, of the image's size.
    static void ApplyLook(Rgb& image, std::span<const float> alpha, const Landmarks& landmarks,
                          const RetouchParams& params);

    // The points scaled by factor about their centroid.
    static std::vector<PointF> Grow(std::span<const PointF> points, float factor);
    // Guided-filter smoothing of each plane where mask > 0.
    static void SmoothLowFrequency(Rgb& image, std::span<const float> mask, int radius,
                                   double strength);
    // Luma sharpening where mask > 0, held within the 3 x 3 range plus 0.01;
    // detail of 0.004 or less is left alone.
    static void SharpenLuma(Rgb& image, std::span<const float> mask, int radius, double amount);
    // Fills one blemish from a ring of samples around it.
    static void HealSpot(Rgb& image, const SpotHeal& spot);
};

}  // namespace selvano
