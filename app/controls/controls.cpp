/*
 * Makes the three control classes creatable from QML; it has to run before an engine loads QML
 * that imports the module.
 */
#include "app/controls/controls.h"

#include <QtQml>

#include "app/controls/edit_canvas.h"
#include "app/controls/picture.h"
#include "app/controls/sync_zoom_view.h"

namespace selvano {

void RegisterControls() {
    qmlRegisterType<SyncZoomView>("Selvano.Controls", 1, 0, "SyncZoomView");
    qmlRegisterType<EditCanvas>("Selvano.Controls", 1, 0, "EditCanvas");
    qmlRegisterType<Picture>("Selvano.Controls", 1, 0, "Picture");
}

}  // namespace selvano
