/*
 * Sets up and opens dialogs in two steps: Prepare fixes the width, then OpenModal freezes the
 * height at the size hint, so the content must be in place in between.
 */
#include "app/windows/window_kit.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include "app/styles/style_sheet.h"

namespace selvano {

void WindowKit::Prepare(QDialog* window, const QString& title, int width) {
    window->setWindowTitle(title);
    window->setProperty(StyleSheet::WindowProperty, true);
    // Needs a dialog made with new; plain pointers to it dangle after closing.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    window->setFixedWidth(width);
}

void WindowKit::OpenModal(QDialog* window, QWidget* owner) {
    window->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    window->adjustSize();
    window->setFixedHeight(window->sizeHint().height());
    QRect around;
    if (owner)
        around = owner->window()->geometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        around = screen->availableGeometry();
    // Without an owner or a screen the rectangle stays invalid and the position is left alone.
    if (around.isValid()) window->move(around.center() - window->rect().center());
    window->open();
}

}  // namespace selvano
