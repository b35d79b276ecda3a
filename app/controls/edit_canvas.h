#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariantList>

#include <limits>

#include "app/controls/edit_canvas_geometry.h"

namespace selvano {

// The review step's canvas: the master preview fitted into the control with
// the crown, eye and chin guides, turning pointer input into brush strokes,
// spot clicks or guide drags by Mode. Events carry master-pixel coordinates.
// A dragged guide stays inside the image and in the order crown, eye line,
// chin. UI thread only.
class EditCanvas : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage source MEMBER source_ NOTIFY Changed)
    Q_PROPERTY(double masterWidth MEMBER masterWidth_ NOTIFY Changed)
    Q_PROPERTY(int mode MEMBER mode_ NOTIFY Changed)
    Q_PROPERTY(double brushRadius MEMBER brushRadius_ NOTIFY Changed)
    Q_PROPERTY(bool brushAdd MEMBER brushAdd_ NOTIFY Changed)
    Q_PROPERTY(double crownY MEMBER crownY_ NOTIFY Changed)
    Q_PROPERTY(double chinY MEMBER chinY_ NOTIFY Changed)
    Q_PROPERTY(double eyeY MEMBER eyeY_ NOTIFY Changed)
    Q_PROPERTY(bool showGuides MEMBER showGuides_ NOTIFY Changed)
    Q_PROPERTY(QColor backgroundColor MEMBER background_ NOTIFY Changed)

public:
    enum EditMode { View = 0, Brush = 1, Spot = 2, Guides = 3 };
    Q_ENUM(EditMode)

    explicit EditCanvas(QQuickItem* parent = nullptr);

    EditCanvasGeometry Geometry() const;
    void paint(QPainter* painter) override;

signals:
    void Changed();
    // points: master x, y pairs in drawing order.
    void strokeCompleted(const QVariantList& points, bool add, double radius);
    void spotClicked(double x, double y);
    // guide: "crown" or "chin".
    void guideMoved(const QString& guide, double y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;

private:
    void Moved(QPointF p);
    void UpdateCursor(QPointF p);

    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    QImage source_;
    double masterWidth_ = 1;
    int mode_ = View;
    double brushRadius_ = 24;
    bool brushAdd_ = false;
    double crownY_ = NaN;
    double chinY_ = NaN;
    double eyeY_ = NaN;
    bool showGuides_ = true;
    QColor background_{0x69, 0x69, 0x69};

    BrushStroke stroke_;
    EditGuide dragged_ = EditGuide::None;
    double dragY_ = 0;
    bool hasPointer_ = false;
    QPointF pointer_;
};

}  // namespace selvano
