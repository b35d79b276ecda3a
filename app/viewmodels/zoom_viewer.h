#pragma once

#include "app/viewmodels/zoom_state.h"

namespace selvano {

// What the compare step reads of a frame viewer control: the viewer
// implements this beside its item class, and SelectedViewerHook hands it
// out as a QObject.
class ZoomViewer {
public:
    virtual ~ZoomViewer() = default;
    // The zoom state the viewer follows.
    virtual ZoomState* State() const = 0;
    // The zoom unit in image pixels.
    virtual double D() const = 0;
    // The render scaling of the hosting window, 1 without one.
    virtual double Scaling() const = 0;
    struct Fit {
        double Zoom = 1;
        double OffsetX = 0;
        double OffsetY = 0;
    };
    // The zoom and offsets that fit the image into the viewer.
    virtual Fit FitParams() const = 0;
    // Sets its state to 100 % centred on the eyes.
    virtual void Eyes100() = 0;
};

}  // namespace selvano
