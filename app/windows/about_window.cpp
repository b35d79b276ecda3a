/*
 * Builds a fixed column of three centred labels and one button that accepts the dialog. Everything
 * happens in the constructor, and the version line gets its number from ThreeParts.
 */
#include "app/windows/about_window.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/windows/ui.h"
#include "app/windows/window_kit.h"

namespace selvano {

QString AboutWindow::ThreeParts(const QString& version) {
    // Empty parts are dropped before the first three are taken, so "1..2.3.4" gives "1.2.3". A
    // shorter version such as "1.2" stays whole.
    const QStringList parts = version.split(u'.', Qt::SkipEmptyParts);
    return parts.mid(0, 3).join(u'.');
}

AboutWindow::AboutWindow(const QString& version, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutWindow"));
    WindowKit::Prepare(this, QStringLiteral("Selvano Hakkında"), 380);

    QLabel* name = Ui::T(QStringLiteral("Selvano"), {}, 26, 600);
    QLabel* line = Ui::T(QStringLiteral("Sürüm ") + ThreeParts(version), QStringLiteral("cap"));
    line->setObjectName(QStringLiteral("Version"));
    QLabel* what = Ui::T(QStringLiteral("Fotoğraf stüdyoları için biyometrik ve vesikalık fotoğraf yazılımı."), {},
                         std::nullopt, std::nullopt, true);
    QPushButton* ok = Ui::B(QStringLiteral("Tamam"), [this] { accept(); });
    ok->setObjectName(QStringLiteral("Ok"));
    for (QLabel* l : {name, line, what}) l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    for (QLabel* l : {name, line, what}) {
        // 380 less the two 24 pixel margins leaves 332. The fixed width lets the wrapped text work
        // out its height.
        l->setFixedWidth(380 - 48);
        column->addWidget(l, 0, Qt::AlignHCenter);
    }
    column->addWidget(ok, 0, Qt::AlignHCenter);
}

}  // namespace selvano
