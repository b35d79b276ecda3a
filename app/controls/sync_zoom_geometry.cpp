/*
 * Computes where a bitmap lies in a viewer and which zoom state follows a gesture. Zoom and
 * offsets are counted in units of D(), the eye distance where a face is known, so the same numbers
 * show faces of different pixel sizes equally large and equally placed. Transform turns a state
 * into screen placement; ZoomAt, PanBy and DoubleClick take a state and return the next one
 * without storing it. A fitted state has no usable numbers of its own, so FromFit replaces it
 * before any arithmetic.
 */
#include "app/controls/sync_zoom_geometry.h"

#include <algorithm>
#include <cmath>

namespace selvano {

double SyncZoomGeometry::D() const {
    if (Iod > 1) return Iod;
    const double w = HasImage() ? ImageW : 100.0;
    // The lower bound of 1 keeps the unit usable as a divisor for very narrow bitmaps.
    return std::max(1.0, w / 6);
}

double SyncZoomGeometry::Ax() const {
    if (Iod > 1) return AnchorX;
    return HasImage() ? ImageW * 0.5 : 0;
}

double SyncZoomGeometry::Ay() const {
    if (Iod > 1) return AnchorY;
    return HasImage() ? ImageH * 0.4 : 0;
}

ZoomNumbers SyncZoomGeometry::FitParams() const {
    if (!HasImage() || ViewW < 1) return {false, 1, 0, 0};
    const double fit = std::min(ViewW / ImageW, ViewH / ImageH);
    const double d = D();
    // The offset leads from the anchor to the bitmap's middle. For 600 x 800 in a 300 x 400 viewer
    // with Iod 100 and anchor (300, 320), the fit is 0.5, the zoom 50 and the offset (0, 0.8).
    return {false, d * fit, (ImageW * 0.5 - Ax()) / d, (ImageH * 0.5 - Ay()) / d};
}

ZoomTransform SyncZoomGeometry::Transform(const std::optional<ZoomNumbers>& state) const {
    const ZoomNumbers n = (!state || state->Fit) ? FitParams() : *state;
    const double d = D();
    // Places the point at anchor plus offset in the viewer's middle. With the fit numbers above,
    // Ty is 200 - (3.2 + 0.8) * 50 = 0.
    return {n.Zoom / d, ViewW * 0.5 - (Ax() / d + n.OffX) * n.Zoom, ViewH * 0.5 - (Ay() / d + n.OffY) * n.Zoom};
}

ZoomNumbers SyncZoomGeometry::FromFit(const ZoomNumbers& state) const {
    return state.Fit ? FitParams() : state;
}

std::optional<ZoomNumbers> SyncZoomGeometry::ZoomAt(const ZoomNumbers& state, double x, double y,
                                                    double factor) const {
    if (!HasImage()) return std::nullopt;
    ZoomNumbers n = FromFit(state);
    const double dx = x - ViewW * 0.5;
    const double dy = y - ViewH * 0.5;
    // This is the point under the pointer in zoom units from the anchor. The new offset is solved
    // from it so that the point stays put: 50 pixels right of the middle, going from zoom 50 to
    // 100 with offset 0, it is 1 and the offset becomes 0.5.
    const double ux = n.OffX + dx / n.Zoom;
    const double uy = n.OffY + dy / n.Zoom;
    const double fitZoom = FitParams().Zoom;
    // A bitmap far smaller than the viewer makes half the fit exceed the
    // largest zoom; std::clamp needs lo <= hi, so order the bounds.
    const double a = fitZoom * 0.5;
    const double b = 8 * D() / Scaling;
    const double zoom = std::clamp(factor * n.Zoom, std::min(a, b), std::max(a, b));
    // Requiring factor < 1 lets a view below the fit be zoomed in without snapping. The old
    // numbers left in n do not matter, since a set Fit makes readers compute their own.
    if (zoom <= fitZoom * 1.001 && factor < 1) {
        n.Fit = true;
        return n;
    }
    n.Zoom = zoom;
    n.OffX = ux - dx / zoom;
    n.OffY = uy - dy / zoom;
    return n;
}

std::optional<ZoomNumbers> SyncZoomGeometry::PanBy(const ZoomNumbers& state, double dx, double dy) const {
    if (!HasImage()) return std::nullopt;
    ZoomNumbers n = FromFit(state);
    // The view centre moves against the picture, hence the minus; 30 pixels at zoom 60 are half a
    // unit.
    n.OffX -= dx / n.Zoom;
    n.OffY -= dy / n.Zoom;
    return n;
}

ZoomNumbers SyncZoomGeometry::Eyes100() const {
    return {false, Zoom100(), 0, 0};
}

ZoomNumbers SyncZoomGeometry::DoubleClick(const ZoomNumbers& state) const {
    const double z100 = Zoom100();
    if (state.Fit || std::abs(state.Zoom - z100) > 0.02 * z100) return Eyes100();
    ZoomNumbers n = state;
    n.Fit = true;
    return n;
}

bool SyncZoomGeometry::ShowsGuides(const std::optional<ZoomNumbers>& state, bool showGuides) const {
    return HasImage() && state && !state->Fit && showGuides && Iod > 1;
}

std::optional<ZoomMiniMap> SyncZoomGeometry::MiniMap(const std::optional<ZoomNumbers>& state) const {
    if (!HasImage() || !state || state->Fit || ViewW <= 120) return std::nullopt;
    const double m = std::min(54 / ImageW, 72 / ImageH);
    ZoomMiniMap map;
    map.Map = {ViewW - ImageW * m - 8, ViewH - ImageH * m - 8, ImageW * m, ImageH * m};
    const ZoomTransform t = Transform(state);
    // Inverting the transform gives the bitmap point at the viewer's top left corner. Both edges
    // are then cut to the bitmap, so a view past its border yields a smaller rectangle, or none.
    const double vx = -t.Tx / t.Scale;
    const double vy = -t.Ty / t.Scale;
    const double left = std::max(vx, 0.0) * m;
    const double top = std::max(vy, 0.0) * m;
    const double w = std::min(ImageW, vx + ViewW / t.Scale) * m - left;
    const double h = std::min(ImageH, vy + ViewH / t.Scale) * m - top;
    if (w > 0 && h > 0) map.Visible = ZoomRect{left + map.Map.X, top + map.Map.Y, w, h};
    return map;
}

void ZoomGesture::Press(double x, double y) {
    hasPress_ = hasLast_ = true;
    pressX_ = lastX_ = x;
    pressY_ = lastY_ = y;
}

std::optional<std::pair<double, double>> ZoomGesture::Move(double x, double y) {
    if (!hasLast_) return std::nullopt;
    // Below the threshold the last position stays at the press, so the first step carries the
    // whole distance and the picture does not lag behind the pointer. From (10, 10), a move to
    // (12, 11) gives nothing and one to (13, 12) gives (3, 2).
    if (hasPress_ && std::abs(x - pressX_) + std::abs(y - pressY_) < Threshold) return std::nullopt;
    hasPress_ = false;
    const std::pair<double, double> step{x - lastX_, y - lastY_};
    lastX_ = x;
    lastY_ = y;
    return step;
}

bool ZoomGesture::Release() {
    const bool click = hasLast_ && hasPress_;
    hasPress_ = hasLast_ = false;
    return click;
}

}  // namespace selvano
