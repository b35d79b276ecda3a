#include "app/windows/window_parts.h"

#include <QFrame>
#include <QLayout>
#include <QScrollArea>

#include "app/styles/theme.h"
#include "app/windows/level_brush.h"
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

void WindowParts::ThemeInputs(QWidget* window) {
    auto apply = [window] {
        auto c = [](const char* key) { return LevelBrush::Of(QString::fromLatin1(key)).name(QColor::HexRgb); };
        window->setStyleSheet(
            QStringLiteral("QSpinBox, QDoubleSpinBox, QComboBox, QDateEdit, QPlainTextEdit, QListWidget { "
                           "background-color: %1; color: %2; border: 1px solid %3; border-radius: 4px; "
                           "selection-background-color: %4; selection-color: %2; }"
                           "QSpinBox, QDoubleSpinBox, QComboBox, QDateEdit { min-height: 30px; padding: 0px 6px; }"
                           "QComboBox QAbstractItemView { background-color: %1; color: %2; }"
                           "QListWidget::item { padding: 6px 8px; }"
                           "QListWidget::item:selected { background-color: %4; color: %2; }"
                           "QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QDateEdit:focus, "
                           "QPlainTextEdit:focus { border-color: %5; }")
                .arg(c("SvSurface"), c("SvInk"), c("SvBorder"), c("SvAccentTint"), c("SvAccent")));
    };
    apply();
    if (Theme* theme = Theme::Current()) QObject::connect(theme, &Theme::Changed, window, apply);
}

QFrame* WindowParts::Bar(QLayout* content, const QString& lines, int padLeft, int padTop, int padRight,
                         int padBottom) {
    auto* bar = new QFrame;
    Ui::AddClasses(bar, QStringLiteral("bar"));
    auto w = [&](QChar side) { return lines.contains(side) ? 1 : 0; };
    bar->setStyleSheet(QStringLiteral("border-width: %1px %2px %3px %4px;")
                           .arg(w(u't'))
                           .arg(w(u'r'))
                           .arg(w(u'b'))
                           .arg(w(u'l')));
    content->setContentsMargins(padLeft, padTop, padRight, padBottom);
    bar->setLayout(content);
    return bar;
}

}  // namespace selvano
