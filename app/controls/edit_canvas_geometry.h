#pragma once

#include <optional>
#include <string>
#include <vector>

namespace selvano {

// Which guide line a drag on the review canvas holds.
enum class EditGuide { None, Crown, Chin };

// The placement maths of the review canvas: a master preview of PreviewW x
// PreviewH pixels (0 x 0 without one) fitted and centred in a control of
// ViewW x ViewH, for a master MasterWidth pixels wide. Plain values, no
// toolkit; the canvas control fills one per use.
struct EditCanvasGeometry {
    static constexpr double GuideReach = 10;  // units from a line that still grab it
    static constexpr double GuideGap = 1;     // master pixels kept between guide lines

    double PreviewW = 0;
    double PreviewH = 0;
    double ViewW = 0;
    double ViewH = 0;
    double MasterWidth = 1;

    struct Rect {
        double Left = 0, Top = 0, Width = 0, Height = 0;
        bool operator==(const Rect&) const = default;
    };

    bool HasSource() const { return PreviewW > 0 && PreviewH > 0; }
    Rect ImageRect() const;
    // Control units per master pixel.
    double Scale() const;
    double ToMasterX(double x) const;
    double ToMasterY(double y) const;
    double ViewY(double masterY) const;
    // The master height the preview stands for.
    double MasterHeight() const;

    // The brush circle's radius on screen.
    double BrushRadiusOnScreen(double brushRadius) const { return brushRadius * Scale(); }
    // The distance a stroke's next point keeps from its last one.
    double StrokeSpacing(double brushRadius) const;
    // The pointer circle's radius in spot mode.
    double SpotRadiusOnScreen(double brushRadius) const;

    // The guide a press at control y grabs: the nearer of crown and chin within
    // GuideReach units, the crown on a tie; none when either is not a number.
    EditGuide PickGuide(double y, double crownY, double chinY) const;
    // A dragged guide's master y kept inside the image and in the order crown
    // above eye line above chin; a NaN eye line leaves the other guide as the limit.
    double ClampGuide(EditGuide guide, double y, double crownY, double eyeY, double chinY) const;
};

// A brush stroke in progress, in control coordinates.
class BrushStroke {
public:
    bool Active() const { return !points_.empty(); }
    void Begin(double x, double y);
    // Appends the point when it lies at least spacing from the last one.
    bool Add(double x, double y, double spacing);
    // The points as master-pixel x, y pairs in order; the stroke is cleared.
    std::vector<float> Finish(const EditCanvasGeometry& geometry);
    const std::vector<std::pair<double, double>>& Points() const { return points_; }

private:
    std::vector<std::pair<double, double>> points_;
};

// "crown" or "chin".
std::string GuideName(EditGuide guide);

}  // namespace selvano
