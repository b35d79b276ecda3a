/*
 * Draws an image through one rectangle, Target, which may reach beyond the item when cropping; the
 * clip set in the constructor cuts the rest. The reported sizes and the shown part derive from the
 * same rectangle, so they agree with what is painted. Changes to source, crop or face box raise
 * SourceChanged, which leads to PaintedChanged and from there to a repaint.
 */
#include "app/controls/picture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace selvano {

Picture::Picture(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setClip(true);
    connect(this, &QQuickItem::widthChanged, this, &Picture::PaintedChanged);
    connect(this, &QQuickItem::heightChanged, this, &Picture::PaintedChanged);
    connect(this, &Picture::SourceChanged, this, &Picture::PaintedChanged);
    // A hidden picture is painted once it shows.
    connect(this, &Picture::PaintedChanged, this, [this] {
        if (isVisible()) update();
    });
}

void Picture::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    // Makes up for the updates skipped while the item was hidden.
    if (change == ItemVisibleHasChanged && value.boolValue) update();
}

void Picture::SetSource(const QImage& image) {
    source_ = image;
    emit SourceChanged();
}

QRectF Picture::Target() const {
    if (source_.isNull() || width() <= 0 || height() <= 0) return {};
    const double sx = width() / source_.width(), sy = height() / source_.height();
    // The larger ratio covers the item and overflows on one axis; the smaller one shows the whole
    // picture.
    double s = crop_ ? std::max(sx, sy) : std::min(sx, sy);
    if (!crop_ || faceBox_.isEmpty()) {
        const double w = source_.width() * s, h = source_.height() * s;
        return {(width() - w) / 2, (height() - h) / 2, w, h};
    }
    // The face about two fifths of the item's height (a head and shoulders),
    // never smaller than filling the item gives; its middle a little above
    // the item's, the item always covered.
    const double faceH = faceBox_.height() * source_.height();
    // A 1000 x 1000 source in a 200 x 200 item fills at 0.2. A face 0.2 high is 200 pixels, so the
    // scale becomes 0.4 * 200 / 200 = 0.4. The cap of 8 times the fill scale stops a tiny face box
    // from enlarging the picture without limit.
    s = std::max(s, std::min(0.4 * height() / faceH, 8 * s));
    const double w = source_.width() * s, h = source_.height() * s;
    const double cx = (faceBox_.center().x() * source_.width()) * s;
    const double cy = (faceBox_.center().y() * source_.height()) * s;
    // The scale is at least the filling one, so width() - w is not above zero and the bounds are
    // in order. They stop the picture's edges from moving inside the item when the face is near a
    // border.
    const double x = std::clamp(width() / 2 - cx, width() - w, 0.0);
    const double y = std::clamp(height() * 0.42 - cy, height() - h, 0.0);
    return {x, y, w, h};
}

QRectF Picture::ShownPart() const {
    const QRectF t = Target();
    if (t.isEmpty()) return {};
    const QRectF seen = t.intersected(QRectF(0, 0, width(), height()));
    // Dividing by the drawn size turns the visible area into fractions of the source: a picture
    // 400 wide at x = -100 in a 200-wide item gives x 0.25 and width 0.5.
    return {(seen.x() - t.x()) / t.width(), (seen.y() - t.y()) / t.height(), seen.width() / t.width(),
            seen.height() / t.height()};
}

double Picture::PaintedWidth() const {
    return crop_ ? width() : Target().width();
}

double Picture::PaintedHeight() const {
    return crop_ ? height() : Target().height();
}

void Picture::paint(QPainter* p) {
    if (source_.isNull()) return;
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->drawImage(Target(), source_);
}

}  // namespace selvano
