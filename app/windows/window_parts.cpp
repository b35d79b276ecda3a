#include "app/windows/window_parts.h"

#include <QFrame>
#include <QLayout>
#include <QScrollArea>

#include "app/windows/ui.h"

namespace selvano {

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

}  // namespace selvano
