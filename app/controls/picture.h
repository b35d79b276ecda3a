#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace selvano {

// A bitmap of a view model shown in QML: scaled uniformly to fit (whole
// picture, centred) or, with Crop, to fill and cut what overflows.
// PaintedWidth and PaintedHeight give the fitted picture's size so a frame
// can hug it. UI thread only.
class Picture : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage source READ Source WRITE SetSource NOTIFY SourceChanged)
    Q_PROPERTY(bool crop MEMBER crop_ NOTIFY SourceChanged)
    // With crop: the part to keep in view (a face's box, as parts of the
    // source's width and height); the picture is enlarged about it so it
    // fills a good part of the item. Empty: the middle is kept.
    Q_PROPERTY(QRectF faceBox MEMBER faceBox_ NOTIFY SourceChanged)
    // The part of the source drawn, as parts of its width and height.
    Q_PROPERTY(QRectF shownPart READ ShownPart NOTIFY PaintedChanged)
    Q_PROPERTY(double paintedWidth READ PaintedWidth NOTIFY PaintedChanged)
    Q_PROPERTY(double paintedHeight READ PaintedHeight NOTIFY PaintedChanged)

public:
    explicit Picture(QQuickItem* parent = nullptr);

    QImage Source() const { return source_; }
    void SetSource(const QImage& image);
    double PaintedWidth() const;
    double PaintedHeight() const;
    QRectF ShownPart() const;
    void paint(QPainter* painter) override;

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

signals:
    void SourceChanged();
    void PaintedChanged();

private:
    QRectF Target() const;

    QImage source_;
    bool crop_ = false;
    QRectF faceBox_;
};

}  // namespace selvano
