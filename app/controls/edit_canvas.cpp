/*
 * Paints the preview with its guides, stroke and pointer ring, and turns mouse input into signals.
 * A press starts the interaction that mode_ selects, moves extend it and the release reports the
 * result, except for a spot, which is reported at the press. Placement and hit tests use an
 * EditCanvasGeometry built afresh from the current size and picture. The stroke and the pointer
 * are held in control coordinates, the guides in master pixels. During a drag dragY_ alone follows
 * the pointer, while crownY_ and chinY_ keep their values until they are set from outside.
 */
#include "app/controls/edit_canvas.h"

#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace selvano {

namespace {

const QColor GuideColor(0x1F, 0x3F, 0xA6);

}  // namespace

EditCanvas::EditCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setClip(true);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setAntialiasing(true);
    // The properties share Changed as their notifier, so a QML write that changes one repaints the
    // canvas. A resize needs its own connections because the fitted placement depends on width and
    // height.
    connect(this, &EditCanvas::Changed, this, [this] { update(); });
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

EditCanvasGeometry EditCanvas::Geometry() const {
    EditCanvasGeometry g;
    if (!source_.isNull()) {
        g.PreviewW = source_.width();
        g.PreviewH = source_.height();
    }
    g.ViewW = width();
    g.ViewH = height();
    g.MasterWidth = masterWidth_;
    return g;
}

void EditCanvas::paint(QPainter* p) {
    p->fillRect(QRectF(0, 0, width(), height()), background_);
    if (source_.isNull()) return;
    const EditCanvasGeometry g = Geometry();
    const auto r = g.ImageRect();
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->drawImage(QRectF(r.Left, r.Top, r.Width, r.Height), source_);

    if (showGuides_ || mode_ == Guides) {
        QPen pen(GuideColor, mode_ == Guides ? 2 : 1);
        if (mode_ != Guides) pen.setDashPattern({4, 3});
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(11);
        font.setWeight(QFont::Normal);
        const QFontMetricsF metrics(font);
        p->setFont(font);
        // The dragged guide is drawn at dragY_ and the others at their property values, so the
        // line follows the pointer before the new position is reported.
        const struct {
            QString label;
            double y;
        } lines[] = {
            {QStringLiteral("Tepe"), dragged_ == EditGuide::Crown ? dragY_ : crownY_},
            {QStringLiteral("Göz çizgisi"), eyeY_},
            {QStringLiteral("Çene"), dragged_ == EditGuide::Chin ? dragY_ : chinY_},
        };
        for (const auto& line : lines) {
            // NaN marks a guide that is not set; it gets neither line nor label.
            if (std::isnan(line.y)) continue;
            const double vy = g.ViewY(line.y);
            p->setPen(pen);
            p->drawLine(QPointF(r.Left, vy), QPointF(r.Left + r.Width, vy));
            const double textW = metrics.horizontalAdvance(line.label);
            p->fillRect(QRectF(r.Left + 4, vy - 15, textW + 6, 14), Qt::white);
            p->setPen(GuideColor);
            p->drawText(QRectF(r.Left + 7, vy - 15, textW + 2, 14), Qt::AlignLeft | Qt::AlignVCenter, line.label);
        }
    }

    // The radius is in master pixels and shrinks with the picture: at 0.5 control units per master
    // pixel, a radius of 24 gives a 12-unit brush circle and a 6-unit spot circle.
    const double brush = g.BrushRadiusOnScreen(brushRadius_);
    if (stroke_.Active()) {
        p->setPen(Qt::NoPen);
        p->setBrush(brushAdd_ ? QColor(46, 158, 91, 110) : QColor(208, 58, 58, 110));
        for (const auto& [x, y] : stroke_.Points()) p->drawEllipse(QPointF(x, y), brush, brush);
    }
    if (hasPointer_ && (mode_ == Brush || mode_ == Spot)) {
        const double radius = mode_ == Brush ? brush : g.SpotRadiusOnScreen(brushRadius_);
        const QColor ink = mode_ == Spot ? GuideColor : brushAdd_ ? QColor(0x2E, 0x8B, 0x57) : QColor(0xCD, 0x5C, 0x5C);
        p->setBrush(Qt::NoBrush);
        // The wider white ring lies under the coloured one and shows on both sides of it, which
        // keeps the circle visible on dark and light pictures.
        p->setPen(QPen(Qt::white, 2.5));
        p->drawEllipse(pointer_, radius, radius);
        p->setPen(QPen(ink, 1.2));
        p->drawEllipse(pointer_, radius, radius);
    }
}

void EditCanvas::mousePressEvent(QMouseEvent* event) {
    if (source_.isNull() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    const QPointF p = event->position();
    const EditCanvasGeometry g = Geometry();
    switch (mode_) {
    case Brush: stroke_.Begin(p.x(), p.y()); break;
    case Spot: emit spotClicked(g.ToMasterX(p.x()), g.ToMasterY(p.y())); break;
    case Guides:
        // A press away from both lines leaves dragged_ at None, so later moves do nothing to the
        // guides. On a hit dragY_ is set at once, because a release without any move reports it
        // too.
        dragged_ = g.PickGuide(p.y(), crownY_, chinY_);
        if (dragged_ != EditGuide::None) dragY_ = g.ClampGuide(dragged_, g.ToMasterY(p.y()), crownY_, eyeY_, chinY_);
        break;
    default: break;
    }
    event->accept();
    update();
}

// Takes both mouse moves and hover moves, so the pointer ring follows with or without a button
// held. A stroke grows only when the pointer has gone far enough from its last point.
void EditCanvas::Moved(QPointF p) {
    hasPointer_ = true;
    pointer_ = p;
    const EditCanvasGeometry g = Geometry();
    if (mode_ == Brush && stroke_.Active()) stroke_.Add(p.x(), p.y(), g.StrokeSpacing(brushRadius_));
    if (dragged_ != EditGuide::None) dragY_ = g.ClampGuide(dragged_, g.ToMasterY(p.y()), crownY_, eyeY_, chinY_);
    UpdateCursor(p);
    update();
}

void EditCanvas::UpdateCursor(QPointF p) {
    // A drag in progress keeps the resize cursor even when the pointer has left the line behind,
    // which happens once ClampGuide stops the guide at a limit.
    const bool nearGuide = mode_ == Guides && !source_.isNull() &&
                           (dragged_ != EditGuide::None || Geometry().PickGuide(p.y(), crownY_, chinY_) != EditGuide::None);
    if (nearGuide)
        setCursor(Qt::SizeVerCursor);
    else if (mode_ == Brush || mode_ == Spot)
        setCursor(Qt::CrossCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void EditCanvas::mouseMoveEvent(QMouseEvent* event) {
    Moved(event->position());
}

void EditCanvas::hoverMoveEvent(QHoverEvent* event) {
    Moved(event->position());
}

void EditCanvas::hoverLeaveEvent(QHoverEvent*) {
    hasPointer_ = false;
    update();
}

void EditCanvas::mouseReleaseEvent(QMouseEvent*) {
    if (mode_ == Brush && stroke_.Active()) {
        QVariantList points;
        // Finish converts the points with the current placement and also empties the stroke, so
        // Active() is false by the time the signal goes out.
        for (float v : stroke_.Finish(Geometry())) points.append(v);
        emit strokeCompleted(points, brushAdd_, brushRadius_);
    }
    if (dragged_ != EditGuide::None) {
        // The guide is copied and the drag ended before the signal, so a handler that writes the
        // new position back is not overruled by dragY_ in the next paint.
        const EditGuide guide = dragged_;
        dragged_ = EditGuide::None;
        emit guideMoved(QString::fromStdString(GuideName(guide)), dragY_);
    }
    update();
}

}  // namespace selvano
