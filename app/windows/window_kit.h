#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace selvano {

// What every window built in code shares: the window style's marker, a fixed
// width with the height following the content, and opening modal, centred
// on the owner, deleted when closed. UI thread only.
struct WindowKit {
    static void Prepare(QDialog* window, const QString& title, int width);
    // Shows the window modally without waiting for it.
    static void OpenModal(QDialog* window, QWidget* owner);
};

}  // namespace selvano
