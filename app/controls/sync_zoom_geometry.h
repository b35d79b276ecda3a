#pragma once

#include <optional>
#include <utility>

namespace selvano {

// The four numbers of a zoom state: fitted, or a zoom (screen pixels per zoom
// unit) with the view centre's offset from the anchor in zoom units.
struct ZoomNumbers {
    bool Fit = true;
    double Zoom = 0;
    double OffX = 0;
    double OffY = 0;

    bool operator==(const ZoomNumbers&) const = default;
};

// screen = bitmap * Scale + (Tx, Ty)
struct ZoomTransform {
    double Scale = 1;
    double Tx = 0;
    double Ty = 0;

    bool operator==(const ZoomTransform&) const = default;
};

struct ZoomRect {
    double X = 0;
    double Y = 0;
    double W = 0;
    double H = 0;

    bool operator==(const ZoomRect&) const = default;
};

// The mini-map in a viewer's corner and the visible part of the bitmap on it.
struct ZoomMiniMap {
    ZoomRect Map;
    std::optional<ZoomRect> Visible;  // none when the view lies wholly off the bitmap
};

// The placement maths of one face-locked viewer: a bitmap of ImageW x ImageH
// (0 x 0 without one) in a viewer of ViewW x ViewH, zoomed about its eye
// centre. Plain values, no toolkit; the viewer control fills one per use.
struct SyncZoomGeometry {
    double ImageW = 0;  // 0: no bitmap
    double ImageH = 0;
    double ViewW = 0;
    double ViewH = 0;
    double AnchorX = 0;
    double AnchorY = 0;
    double Iod = 0;  // 1 or less: no usable face
    double Scaling = 1;

    bool HasImage() const { return ImageW > 0 && ImageH > 0; }

    // The zoom unit in bitmap pixels: the eye distance, else a sixth of the width.
    double D() const;
    // The anchor used: the eye centre, else the centre line 40 % down.
    double Ax() const;
    double Ay() const;
    // The zoom of 100 %: one bitmap pixel on one device pixel.
    double Zoom100() const { return D() / Scaling; }

    // The state that fits and centres the whole bitmap (Fit false).
    ZoomNumbers FitParams() const;
    // From the state, or fitted without one or while it is fitted.
    ZoomTransform Transform(const std::optional<ZoomNumbers>& state) const;
    // A fitted state turned into this viewer's explicit fit numbers.
    ZoomNumbers FromFit(const ZoomNumbers& state) const;

    // The next state after zooming by factor about viewer point (x, y), with
    // the clamp to [half the fit, 8 device pixels per bitmap pixel] and the
    // snap back to fit when zooming out reaches the fit. None: nothing to do.
    std::optional<ZoomNumbers> ZoomAt(const ZoomNumbers& state, double x, double y, double factor) const;
    // The next state after moving the picture by (dx, dy) viewer pixels.
    std::optional<ZoomNumbers> PanBy(const ZoomNumbers& state, double dx, double dy) const;
    // 100 % with the anchor in the middle.
    ZoomNumbers Eyes100() const;
    // A double click: fitted or away from 100 % by more than 2 % goes to the
    // eyes at 100 %, else back to fit.
    ZoomNumbers DoubleClick(const ZoomNumbers& state) const;

    // The eye centre on screen under a transform.
    double EyeX(const ZoomTransform& t) const { return AnchorX * t.Scale + t.Tx; }
    double EyeY(const ZoomTransform& t) const { return AnchorY * t.Scale + t.Ty; }
    // Whether eye guides are drawn: a zoomed state, guides on and a face.
    bool ShowsGuides(const std::optional<ZoomNumbers>& state, bool showGuides) const;
    // The mini-map of a zoomed view; none in a fitted view, without a bitmap or
    // in a viewer 120 pixels wide or narrower.
    std::optional<ZoomMiniMap> MiniMap(const std::optional<ZoomNumbers>& state) const;
};

// The press, drag and click of one pointer gesture on a viewer: a move of
// less than Threshold pixels (|dx| + |dy|) from the press is still a click.
class ZoomGesture {
public:
    static constexpr double Threshold = 4;

    void Press(double x, double y);
    // The pan step to apply, or none while the gesture is still a click.
    std::optional<std::pair<double, double>> Move(double x, double y);
    // True when the gesture was a click (pressed, never dragged).
    bool Release();

    bool Pressed() const { return hasLast_; }
    bool Dragging() const { return hasLast_ && !hasPress_; }

private:
    bool hasPress_ = false;
    bool hasLast_ = false;
    double pressX_ = 0, pressY_ = 0;
    double lastX_ = 0, lastY_ = 0;
};

}  // namespace selvano
