#include "app/windows/window_parts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "app/windows/ui.h"

namespace selvano {

namespace {

// Watches every event of the application while its window lives: boxes of
// that window are created after it, and at any time.
class WheelFilter : public QObject {
public:
    explicit WheelFilter(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::Show) return false;
        auto* box = qobject_cast<QWidget*>(watched);
        if (!box || !(qobject_cast<QAbstractSpinBox*>(box) || qobject_cast<QComboBox*>(box))) return false;
        if (!window_->isAncestorOf(box)) return false;
        if (type != QEvent::Wheel) {
            // The wheel would give the box the focus before it sees the event.
            if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (box->hasFocus()) return false;
        // Ignored, the event goes on to the box's parents.
        event->ignore();
        return true;
    }

private:
    QWidget* window_;
};

class ElidedCombo : public QComboBox {
protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        setProperty("shownText", option.currentText);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

QComboBox* WindowParts::Combo() { return new ElidedCombo; }

QScrollArea* WindowParts::Scroll(QWidget* content, bool horizontal) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    if (!horizontal) scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setObjectName(content->objectName().isEmpty() ? QStringLiteral("scrollContent") : content->objectName());
    content->setAttribute(Qt::WA_StyledBackground, false);
    scroll->setWidget(content);
    // The viewport and the content show the window behind them.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                         "QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

QFrame* WindowParts::Bar(QLayout* content, const QString& lines, int padLeft, int padTop, int padRight,
                         int padBottom) {
    auto* bar = new QFrame;
    Ui::AddClasses(bar, QStringLiteral("bar"));
    auto w = [&](QChar side) { return lines.contains(side) ? 1 : 0; };
    // Only the bar itself: the lines must not reach the buttons inside it.
    bar->setStyleSheet(QStringLiteral("QFrame[class~=\"bar\"] { border-width: %1px %2px %3px %4px; }")
                           .arg(w(u't'))
                           .arg(w(u'r'))
                           .arg(w(u'b'))
                           .arg(w(u'l')));
    content->setContentsMargins(padLeft, padTop, padRight, padBottom);
    bar->setLayout(content);
    return bar;
}

void WindowParts::WheelNeedsFocus(QWidget* window) {
    // Without the wheel a box takes the focus by click or tab only.
    qApp->installEventFilter(new WheelFilter(window));
}

}  // namespace selvano
