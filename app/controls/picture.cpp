#include "app/controls/picture.h"

#include <QPainter>

#include <algorithm>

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
    if (change == ItemVisibleHasChanged && value.boolValue) update();
}

void Picture::SetSource(const QImage& image) {
    source_ = image;
    emit SourceChanged();
}

QRectF Picture::Target() const {
    if (source_.isNull() || width() <= 0 || height() <= 0) return {};
    const double sx = width() / source_.width(), sy = height() / source_.height();
    const double s = crop_ ? std::max(sx, sy) : std::min(sx, sy);
    const double w = source_.width() * s, h = source_.height() * s;
    return {(width() - w) / 2, (height() - h) / 2, w, h};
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
