#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace selvano {

// The one yes/no question: a modal window with the title as a heading, the
// question, the cancel button ("Vazgeç" unless named; Esc) and the confirm
// button (danger or primary look).
// done gets true only through the confirm button; Escape, "Vazgeç" and closing
// the window give false, Enter does nothing. UI thread only.
struct Confirm {
    // Opens the window and returns it at once (it deletes itself when closed).
    static QDialog* Ask(QWidget* owner, const QString& title, const QString& question, const QString& confirmText,
                        bool danger, std::function<void(bool)> done,
                        const QString& cancelText = QStringLiteral("Vazgeç"));
};

}  // namespace selvano
