/*
 * Shows one bitmap at the placement held in a ZoomState and writes user gestures back to that
 * state. Input handlers read the state through Numbers, let SyncZoomGeometry compute the next one
 * and pass it to Apply; the state's Changed signal then brings the repaint. Viewers given the same
 * state therefore move together, each with its own anchor, eye distance and size. Without a state
 * the picture is shown fitted and zooming and panning do nothing.
 */
#include "app/controls/sync_zoom_view.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace selvano {

SyncZoomView::SyncZoomView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setClip(true);
    setCursor(Qt::OpenHandCursor);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, &SyncZoomView::Repaint);
    connect(this, &QQuickItem::heightChanged, this, &SyncZoomView::Repaint);
    connect(this, &SyncZoomView::ColorsChanged, this, &SyncZoomView::Repaint);
}

SyncZoomView::~SyncZoomView() {
    // Ends the connection to the state, which can outlive this viewer.
    disconnect(subscription_);
}

void SyncZoomView::SetSource(const QImage& image) {
    // A card hands out a new wrapper of the same pixels on every change of
    // its own; only other pixels are a new picture.
    const bool same = !image.isNull() && !source_.isNull() && image.constBits() == source_.constBits() &&
                      image.size() == source_.size() && image.format() == source_.format();
    // The new wrapper is stored even when the pixels are the same, but then the thumbnail stays
    // valid and no signal or repaint is needed.
    source_ = image;
    if (same) return;
    // The thumbnail was scaled from the former pixels; paint makes a new one when the mini-map
    // next needs it.
    thumb_ = QImage();
    emit SourceChanged();
    Repaint();
}

// A hidden viewer (a card far off the screen) is not painted: each paint
// fills a backing pixmap of the viewer's size. It paints once it shows.
void SyncZoomView::Repaint() {
    if (isVisible()) update();
}

void SyncZoomView::SetAnchor(const QPointF& anchor) {
    // Setting an equal value ends here, which spares a repaint and keeps bindings from being
    // triggered again.
    if (anchor_ == anchor) return;
    anchor_ = anchor;
    emit AnchorChanged();
    Repaint();
}

void SyncZoomView::SetIod(double iod) {
    if (iod_ == iod) return;
    iod_ = iod;
    emit IodChanged();
    Repaint();
}

void SyncZoomView::SetState(ZoomState* state) {
    if (state_ == state) return;
    state_ = state;
    // This also repaints, so the new state's placement shows without waiting for its first change.
    Resubscribe();
    emit StateChanged();
}

void SyncZoomView::SetShowGuides(bool on) {
    if (showGuides_ == on) return;
    showGuides_ = on;
    emit ShowGuidesChanged();
    Repaint();
}

void SyncZoomView::Resubscribe() {
    // Dropping the old connection first leaves at most one, however often the state or the window
    // changes.
    disconnect(subscription_);
    subscribed_ = nullptr;
    // Only a viewer in a window listens, so a removed card is not kept by a shared state.
    if (state_ && window()) {
        subscribed_ = state_;
        subscription_ = connect(state_, &ZoomState::Changed, this, &SyncZoomView::Repaint);
    }
    Repaint();
}

void SyncZoomView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue) update();
    if (change == ItemSceneChange) {
        // Entering a window connects again and repaints, which picks up changes the state went
        // through while the viewer was not listening. Leaving one only disconnects; state_ stays
        // set for a later return.
        if (value.window) {
            Resubscribe();
        } else {
            disconnect(subscription_);
            subscribed_ = nullptr;
        }
    }
}

double SyncZoomView::Scaling() const {
    // Without a window there is no screen to ask, so one viewer unit counts as one device pixel.
    return window() ? window()->effectiveDevicePixelRatio() : 1.0;
}

SyncZoomGeometry SyncZoomView::Geometry() const {
    SyncZoomGeometry g;
    if (!source_.isNull()) {
        g.ImageW = source_.width();
        g.ImageH = source_.height();
    }
    g.ViewW = width();
    g.ViewH = height();
    g.AnchorX = anchor_.x();
    g.AnchorY = anchor_.y();
    g.Iod = iod_;
    g.Scaling = Scaling();
    return g;
}

std::optional<ZoomNumbers> SyncZoomView::Numbers() const {
    // An empty result means no state at all, which differs from a state that is fitted: the first
    // makes gestures do nothing, the second gives them the fit to start from.
    if (!state_) return std::nullopt;
    return ZoomNumbers{state_->Fit(), state_->Zoom(), state_->OffsetX(), state_->OffsetY()};
}

ZoomViewer::Fit SyncZoomView::FitParams() const {
    const ZoomNumbers n = Geometry().FitParams();
    return {n.Zoom, n.OffX, n.OffY};
}

// One Set per gesture step, so a shared state raises Changed once for it.
void SyncZoomView::Apply(const ZoomNumbers& n) {
    // No repaint is requested here, because it comes through the subscription for this viewer and
    // the others alike.
    if (state_) state_->Set(n.Fit, n.Zoom, n.OffX, n.OffY);
}

void SyncZoomView::Eyes100() {
    if (!state_) return;
    Apply(Geometry().Eyes100());
}

void SyncZoomView::ZoomAt(double x, double y, double factor) {
    const auto numbers = Numbers();
    if (!numbers) return;
    // The geometry returns nothing without a bitmap, and the shared state is then left as it was.
    if (const auto next = Geometry().ZoomAt(*numbers, x, y, factor)) Apply(*next);
}

void SyncZoomView::PanBy(double dx, double dy) {
    const auto numbers = Numbers();
    if (!numbers) return;
    if (const auto next = Geometry().PanBy(*numbers, dx, dy)) Apply(*next);
}

bool SyncZoomView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture arrives in scene coordinates, while ZoomAt needs a point inside this
            // item to hold it still.
            const QPointF p = mapFromScene(gesture->scenePosition());
            // The value is the change in scale since the last gesture event, so 0.05 means a
            // factor of 1.05.
            ZoomAt(p.x(), p.y(), 1 + gesture->value());
            event->accept();
            return true;
        }
    }
    return QQuickPaintedItem::event(event);
}

void SyncZoomView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120 units. Using it as an exponent makes two notches up 1.44 and lets
    // the same two down cancel them; finer wheels give fractions of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    ZoomAt(event->position().x(), event->position().y(), std::pow(1.2, notches));
    event->accept();
}

void SyncZoomView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    gesture_.Press(event->position().x(), event->position().y());
    // The press must be accepted for the item to receive the moves and the release that complete
    // the gesture.
    event->accept();
}

void SyncZoomView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (const auto numbers = Numbers()) Apply(Geometry().DoubleClick(*numbers));
    event->accept();
}

void SyncZoomView::mouseMoveEvent(QMouseEvent* event) {
    // Nothing comes back while the movement still counts as a click, so the cursor changes and the
    // picture moves only once a drag has begun.
    if (const auto step = gesture_.Move(event->position().x(), event->position().y())) {
        setCursor(Qt::SizeAllCursor);
        PanBy(step->first, step->second);
    }
}

void SyncZoomView::mouseReleaseEvent(QMouseEvent*) {
    // The gesture is reset and the cursor restored before clicked goes out, so a handler finds the
    // viewer at rest.
    const bool click = gesture_.Release();
    setCursor(Qt::OpenHandCursor);
    if (click) emit clicked();
}

void SyncZoomView::paint(QPainter* p) {
    const double w = width(), h = height();
    p->fillRect(QRectF(0, 0, w, h), photo_);
    if (source_.isNull()) {
        QFont font = p->font();
        font.setPixelSize(12);
        p->setFont(font);
        p->setPen(inkMuted_);
        p->drawText(QRectF(0, 0, w, h), Qt::AlignCenter, QStringLiteral("önizleme yükleniyor…"));
        return;
    }
    const SyncZoomGeometry g = Geometry();
    const auto numbers = Numbers();
    const ZoomTransform t = g.Transform(numbers);
    // Smoothing applies only when the picture is drawn smaller than its pixel size; enlarged
    // pixels keep hard edges, which shows the real detail.
    p->setRenderHint(QPainter::SmoothPixmapTransform, t.Scale < 1);
    p->drawImage(QRectF(t.Tx, t.Ty, g.ImageW * t.Scale, g.ImageH * t.Scale), source_);
    // A fitted view shows the whole bitmap, so it needs neither eye guides nor a mini-map.
    if (!numbers || numbers->Fit) return;

    if (g.ShowsGuides(numbers, showGuides_)) {
        // The eye centre goes through the same transform as the picture, so the cross stays on the
        // eyes at each zoom and pan.
        const double ex = g.EyeX(t), ey = g.EyeY(t);
        QPen dashed(guide_, 1, Qt::CustomDashLine, Qt::FlatCap);
        dashed.setDashPattern({4, 4});
        p->setPen(dashed);
        p->drawLine(QPointF(0, ey), QPointF(w, ey));
        p->drawLine(QPointF(ex, 0), QPointF(ex, h));
        p->setPen(QPen(accent_, 2));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(QPointF(ex, ey), 5, 5);
    }
    if (const auto map = g.MiniMap(numbers)) {
        // Scaled once per picture and kept, because reducing the full bitmap on each pan step
        // would be costly. The 160-pixel box is larger than the map's 54 x 72 limit, which leaves
        // detail for dense screens.
        if (thumb_.isNull()) thumb_ = source_.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QRectF r(map->Map.X, map->Map.Y, map->Map.W, map->Map.H);
        p->fillRect(r.adjusted(-1, -1, 1, 1), surface_);
        // The hint has to be set again, since it is off at this point when the picture itself is
        // enlarged.
        p->setRenderHint(QPainter::SmoothPixmapTransform, true);
        p->drawImage(r, thumb_);
        // The visible part is missing when the view lies beside the bitmap; the map is still drawn
        // then, without a marked area.
        if (map->Visible) {
            p->setPen(QPen(accent_, 1.5));
            p->setBrush(QColor(31, 63, 166, 64));
            p->drawRect(QRectF(map->Visible->X, map->Visible->Y, map->Visible->W, map->Visible->H));
        }
        p->setPen(QPen(border_, 1));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r);
    }
}

}  // namespace selvano
