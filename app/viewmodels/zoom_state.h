#pragma once

#include <QObject>

namespace selvano {

// The zoom of a frame viewer: fit, or a zoom in screen pixels per inter-eye
// distance with offsets in inter-eye units. New states fit. UI thread only.
class ZoomState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Fit READ Fit NOTIFY Changed)
    Q_PROPERTY(double Zoom READ Zoom NOTIFY Changed)
    Q_PROPERTY(double OffsetX READ OffsetX NOTIFY Changed)
    Q_PROPERTY(double OffsetY READ OffsetY NOTIFY Changed)

public:
    explicit ZoomState(QObject* parent = nullptr) : QObject(parent) {}

    bool Fit() const { return fit_; }
    double Zoom() const { return zoom_; }
    double OffsetX() const { return offsetX_; }
    double OffsetY() const { return offsetY_; }

    // Stores all four and raises Changed.
    void Set(bool fit, double zoom, double offsetX, double offsetY) {
        fit_ = fit;
        zoom_ = zoom;
        offsetX_ = offsetX;
        offsetY_ = offsetY;
        emit Changed();
    }
    void SetFit(bool fit) {
        fit_ = fit;
        emit Changed();
    }

signals:
    void Changed();

private:
    bool fit_ = true;
    double zoom_ = 1;
    double offsetX_ = 0;
    double offsetY_ = 0;
};

}  // namespace selvano
