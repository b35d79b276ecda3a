/*
 * Converts between control units and master pixels for a fitted, centred preview, and keeps the
 * points of a stroke. ImageRect gives the placement, Scale derives from it, and the conversions,
 * radii and guide limits build on those two. Master sizes come from MasterWidth and not from the
 * preview's own pixels, so the preview may be smaller than the master.
 */
#include "app/controls/edit_canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace selvano {

EditCanvasGeometry::Rect EditCanvasGeometry::ImageRect() const {
    if (!HasSource()) return {};
    // The smaller ratio lets both sides fit. A 400 x 500 preview in an 800 x 600 control takes
    // min(2, 1.2) = 1.2, so it is 480 x 600 with 160 units free on the left and right.
    const double s = std::min(ViewW / PreviewW, ViewH / PreviewH);
    const double w = PreviewW * s;
    const double h = PreviewH * s;
    return {(ViewW - w) / 2, (ViewH - h) / 2, w, h};
}

double EditCanvasGeometry::Scale() const {
    // The negated comparison also catches a NaN width. The fallback of 1 keeps the divisions in
    // the ToMaster methods defined when there is no picture.
    if (!HasSource() || !(MasterWidth > 0)) return 1;
    return ImageRect().Width / MasterWidth;
}

double EditCanvasGeometry::ToMasterX(double x) const {
    return (x - ImageRect().Left) / Scale();
}

double EditCanvasGeometry::ToMasterY(double y) const {
    return (y - ImageRect().Top) / Scale();
}

double EditCanvasGeometry::ViewY(double masterY) const {
    return Scale() * masterY + ImageRect().Top;
}

double EditCanvasGeometry::MasterHeight() const {
    if (!HasSource()) return 0;
    return ImageRect().Height / Scale();
}

double EditCanvasGeometry::StrokeSpacing(double brushRadius) const {
    // A quarter of the radius makes neighbouring circles overlap into a continuous band; the floor
    // of 2 units limits the number of points for tiny brushes.
    return std::max(2.0, Scale() * brushRadius * 0.25);
}

double EditCanvasGeometry::SpotRadiusOnScreen(double brushRadius) const {
    return std::max(4.0, brushRadius * Scale() * 0.5);
}

EditGuide EditCanvasGeometry::PickGuide(double y, double crownY, double chinY) const {
    if (std::isnan(crownY) || std::isnan(chinY)) return EditGuide::None;
    // Distances are measured on screen, so the reach is the same however far the picture is scaled
    // down.
    const double dCrown = std::abs(y - ViewY(crownY));
    const double dChin = std::abs(y - ViewY(chinY));
    if (std::min(dCrown, dChin) > GuideReach) return EditGuide::None;
    return dChin < dCrown ? EditGuide::Chin : EditGuide::Crown;
}

double EditCanvasGeometry::ClampGuide(EditGuide guide, double y, double crownY, double eyeY, double chinY) const {
    double lo = 0;
    double hi = MasterHeight();
    if (guide == EditGuide::Crown) {
        // The eye line is the nearer limit when it is set. With it at 300, the crown can go down
        // to 299 and the chin up to 301.
        const double below = !std::isnan(eyeY) ? eyeY : chinY;
        if (!std::isnan(below)) hi = std::min(hi, below - GuideGap);
    } else if (guide == EditGuide::Chin) {
        const double above = !std::isnan(eyeY) ? eyeY : crownY;
        if (!std::isnan(above)) lo = std::max(lo, above + GuideGap);
    } else {
        return y;
    }
    // Lines already out of order leave no room; keep the bounds ordered.
    return std::clamp(y, std::min(lo, hi), std::max(lo, hi));
}

void BrushStroke::Begin(double x, double y) {
    points_.clear();
    points_.emplace_back(x, y);
}

bool BrushStroke::Add(double x, double y, double spacing) {
    if (points_.empty()) return false;
    const auto [lx, ly] = points_.back();
    // The distance is taken from the last kept point, not the last pointer position, so slow small
    // moves add up until one is kept.
    if (std::hypot(x - lx, y - ly) < spacing) return false;
    points_.emplace_back(x, y);
    return true;
}

std::vector<float> BrushStroke::Finish(const EditCanvasGeometry& geometry) {
    std::vector<float> pairs;
    pairs.reserve(points_.size() * 2);
    for (const auto& [x, y] : points_) {
        pairs.push_back(static_cast<float>(geometry.ToMasterX(x)));
        pairs.push_back(static_cast<float>(geometry.ToMasterY(y)));
    }
    points_.clear();
    return pairs;
}

std::string GuideName(EditGuide guide) {
    switch (guide) {
    case EditGuide::Crown: return "crown";
    case EditGuide::Chin: return "chin";
    case EditGuide::None: break;
    }
    return {};
}

}  // namespace selvano
