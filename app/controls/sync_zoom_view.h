#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>

#include "app/controls/sync_zoom_geometry.h"
#include "app/viewmodels/zoom_state.h"
#include "app/viewmodels/zoom_viewer.h"

namespace selvano {

// A frame viewer locked to the face: viewers sharing one ZoomState show the
// eye centres at the same place and the eye distance at the same length.
// Wheel and touchpad magnify zoom about the pointer, a drag past 4 pixels
// pans, a double click toggles fit and 100 % on the eyes, a click raises
// Clicked. The colours are bound from the theme; unbound they keep the
// fixed fall-backs. UI thread only.
class SyncZoomView : public QQuickPaintedItem, public ZoomViewer {
    Q_OBJECT
    // QML assigns lower-case names; "State" stays readable for C++ callers.
    Q_PROPERTY(QImage source READ Source WRITE SetSource NOTIFY SourceChanged)
    Q_PROPERTY(QPointF anchor READ Anchor WRITE SetAnchor NOTIFY AnchorChanged)
    Q_PROPERTY(double iod READ Iod WRITE SetIod NOTIFY IodChanged)
    Q_PROPERTY(selvano::ZoomState* zoomState READ State WRITE SetState NOTIFY StateChanged)
    Q_PROPERTY(selvano::ZoomState* State READ State NOTIFY StateChanged)
    Q_PROPERTY(bool showGuides READ ShowGuides WRITE SetShowGuides NOTIFY ShowGuidesChanged)
    Q_PROPERTY(QColor photoColor MEMBER photo_ NOTIFY ColorsChanged)
    Q_PROPERTY(QColor inkMutedColor MEMBER inkMuted_ NOTIFY ColorsChanged)
    Q_PROPERTY(QColor guideColor MEMBER guide_ NOTIFY ColorsChanged)
    Q_PROPERTY(QColor accentColor MEMBER accent_ NOTIFY ColorsChanged)
    Q_PROPERTY(QColor surfaceColor MEMBER surface_ NOTIFY ColorsChanged)
    Q_PROPERTY(QColor borderColor MEMBER border_ NOTIFY ColorsChanged)

public:
    explicit SyncZoomView(QQuickItem* parent = nullptr);
    ~SyncZoomView() override;

    QImage Source() const { return source_; }
    void SetSource(const QImage& image);
    QPointF Anchor() const { return anchor_; }
    void SetAnchor(const QPointF& anchor);
    double Iod() const { return iod_; }
    void SetIod(double iod);
    ZoomState* State() const override { return state_; }
    void SetState(ZoomState* state);
    bool ShowGuides() const { return showGuides_; }
    void SetShowGuides(bool on);

    double D() const override { return Geometry().D(); }
    double Scaling() const override;
    Fit FitParams() const override;
    void Eyes100() override;
    Q_INVOKABLE void ZoomAt(double x, double y, double factor);
    Q_INVOKABLE void PanBy(double dx, double dy);
    // The placement of bitmap pixels now: screen = bitmap * scale + t.
    ZoomTransform Transform() const { return Geometry().Transform(Numbers()); }

    void paint(QPainter* painter) override;

signals:
    void SourceChanged();
    void AnchorChanged();
    void IodChanged();
    void StateChanged();
    void ShowGuidesChanged();
    void ColorsChanged();
    // A left click that did not turn into a drag.
    void clicked();

protected:
    bool event(QEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SyncZoomGeometry Geometry() const;
    std::optional<ZoomNumbers> Numbers() const;
    void Apply(const ZoomNumbers& n);
    void Resubscribe();
    void Repaint();

    QImage source_;
    QImage thumb_;  // the mini map's picture, made when first drawn
    QPointF anchor_;
    double iod_ = 0;
    QPointer<ZoomState> state_;
    QPointer<ZoomState> subscribed_;
    QMetaObject::Connection subscription_;
    bool showGuides_ = true;
    ZoomGesture gesture_;
    QColor photo_{128, 128, 128};
    QColor inkMuted_{128, 128, 128};
    QColor guide_{70, 130, 180};
    QColor accent_{0, 0, 255};
    QColor surface_{255, 255, 255};
    QColor border_{128, 128, 128};
};

}  // namespace selvano
