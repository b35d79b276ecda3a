/*
 * Builds the modal yes/no window and hands its answer to a callback once it closes. The confirm
 * button sets a shared flag before accepting, the other ways out leave it false, and the finished
 * handler passes the flag on. Ask returns while the window is still open, so callers must take the
 * answer from the callback.
 */
#include "app/windows/confirm.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/windows/ui.h"
#include "app/windows/window_kit.h"

namespace selvano {

namespace {

// Escape closes; Enter, which a dialog takes for its default button, does
// nothing.
class QuestionWindow : public QDialog {
public:
    explicit QuestionWindow(QWidget* owner) : QDialog(owner) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            reject();
            return;
        }
        event->accept();
    }
};

}  // namespace

QDialog* Confirm::Ask(QWidget* owner, const QString& title, const QString& question, const QString& confirmText,
                      bool danger, std::function<void(bool)> done, const QString& cancelText) {
    auto* window = new QuestionWindow(owner);
    window->setObjectName(QStringLiteral("Confirm"));
    WindowKit::Prepare(window, title, 480);

    // Held by a shared pointer because the button and the finished handler both use it after Ask
    // has returned.
    auto answer = std::make_shared<bool>(false);
    QPushButton* cancel = Ui::B(cancelText, [window] { window->reject(); }, {}, QStringLiteral("Esc"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    QPushButton* ok = Ui::B(confirmText, [window, answer] {
        *answer = true;
        window->accept();
    }, danger ? QStringLiteral("danger") : QStringLiteral("primary"));
    ok->setObjectName(QStringLiteral("Confirm"));
    // A focused auto-default button clicks itself on Enter before the dialog sees the key, so
    // swallowing Enter in keyPressEvent alone would not be enough.
    for (QPushButton* b : {cancel, ok}) b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(Ui::T(title, QStringLiteral("h")));
    QLabel* text = Ui::T(question, {}, std::nullopt, std::nullopt, true);
    // The window's 480 less the two side margins of 20 leaves 440 for the wrapped text.
    text->setFixedWidth(480 - 40);
    column->addWidget(text);
    column->addLayout(buttons);

    QObject::connect(window, &QDialog::finished, window, [answer, done = std::move(done)](int) {
        if (done) done(*answer);
    });
    WindowKit::OpenModal(window, owner);
    return window;
}

}  // namespace selvano
