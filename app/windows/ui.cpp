/*
 * Builds parentless Qt widgets whose look comes from a string property of class names that the
 * style sheet matches. AddClasses writes that property and restyles the widget, and T, B, Panel
 * and Gate go through it. Row and Col differ only in the layout they hand to Stack, while B reuses
 * T for the text beside a key hint. Suppressed font shaping needs an event filter on top, because
 * a font set once does not outlast restyling.
 */
#include "app/windows/ui.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/styles/style_sheet.h"

namespace selvano {

namespace {

// The host takes ownership of the layout, and addWidget makes each child the host's own, so
// deleting the host frees them all.
QWidget* Stack(QBoxLayout* layout, int spacing, const std::vector<QWidget*>& children) {
    auto* host = new QWidget;
    host->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) layout->addWidget(child);
    return host;
}

}  // namespace

namespace {

void NoShaping(QWidget* widget) {
    QFont font = widget->font();
    // Ends a loop: setFont below sends FontChange, the filter calls back in here, and this time
    // the flag is found set.
    if (font.styleStrategy() & QFont::PreferNoShaping) return;
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    widget->setFont(font);
}

// The style sheet sets the widget's font afresh on every polish and theme
// switch; the strategy is put back each time.
class KeepNoShaping : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::Polish)
            if (auto* widget = qobject_cast<QWidget*>(watched)) NoShaping(widget);
        // False lets the widget still handle the event itself.
        return false;
    }
};

}  // namespace

void Ui::AsWritten(QWidget* widget) {
    // As a child of the widget, the filter is deleted along with it.
    widget->installEventFilter(new KeepNoShaping(widget));
    NoShaping(widget);
}

QStringList Ui::Classes(const QWidget* widget) {
    // An unset property reads as an empty string, which gives an empty list, not a list with one
    // empty name.
    return widget->property(StyleSheet::ClassProperty).toString().split(u' ', Qt::SkipEmptyParts);
}

void Ui::AddClasses(QWidget* widget, const QString& classes) {
    std::vector<std::string> list;
    for (const QString& c : Classes(widget)) list.push_back(c.toStdString());
    list = StyleSheet::AddClasses(std::move(list), classes.toStdString());
    widget->setProperty(StyleSheet::ClassProperty, QString::fromStdString(StyleSheet::Join(list)));
    // Qt does not match property selectors again when a dynamic property changes; unpolish and
    // polish force it.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLabel* Ui::T(const QString& text, const QString& classes, std::optional<int> fontSize, std::optional<int> fontWeight,
              bool wrap) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(wrap);
    // Markup in the text, such as "<b>", shows literally instead of being detected as rich text.
    label->setTextFormat(Qt::PlainText);
    AddClasses(label, classes);
    // Local values win over the classes, as the sheet's order says.
    QString local;
    // Size 14 and weight 600 give "font-size: 14px;font-weight: 600;"; with neither given, the
    // label gets no sheet of its own.
    if (fontSize) local += QStringLiteral("font-size: %1px;").arg(*fontSize);
    if (fontWeight) local += QStringLiteral("font-weight: %1;").arg(*fontWeight);
    if (!local.isEmpty()) label->setStyleSheet(local);
    return label;
}

QPushButton* Ui::B(const QString& text, std::function<void()> action, const QString& classes, const QString& keyHint) {
    auto* button = new QPushButton;
    if (keyHint.isEmpty()) {
        button->setText(text);
    } else {
        auto* row = new QHBoxLayout(button);
        // The style sheet's padding does not reach a layout inside the button.
        const QStringList list = classes.split(u' ', Qt::SkipEmptyParts);
        // "primary" is tested first: "primary sm" gives 20, "sm" alone 10, anything else 14.
        const int side = list.contains(QStringLiteral("primary")) ? 20 : list.contains(QStringLiteral("sm")) ? 10 : 14;
        row->setContentsMargins(side, 0, side, 0);
        row->setSpacing(8);
        // The button's size follows its content.
        row->setSizeConstraint(QLayout::SetMinimumSize);
        QLabel* label = T(text);
        label->setObjectName(QStringLiteral("text"));
        auto* badge = new QFrame;
        badge->setObjectName(QStringLiteral("kbd"));
        AddClasses(badge, QStringLiteral("kbd"));
        auto* inner = new QHBoxLayout(badge);
        inner->setContentsMargins(0, 0, 0, 0);
        auto* hint = new QLabel(keyHint);
        hint->setTextFormat(Qt::PlainText);
        inner->addWidget(hint, 0, Qt::AlignVCenter);
        // Clicks and hovering must reach the button underneath, not stop at the widgets lying on
        // it.
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(badge), static_cast<QWidget*>(hint)})
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A button wider than its content keeps the text and the badge
        // together in the middle, the badge only as wide as its hint; the
        // button itself grows no more than a plain one.
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->setAlignment(Qt::AlignCenter);
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addWidget(badge, 0, Qt::AlignVCenter);
        // The button's own text stays empty in this branch, so assistive tools need the name from
        // here.
        button->setAccessibleName(text);
    }
    AddClasses(button, classes);
    // The action lives in the connection and goes with the button; an empty one makes the click do
    // nothing.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

QWidget* Ui::Row(int spacing, const std::vector<QWidget*>& children) {
    return Stack(new QHBoxLayout, spacing, children);
}

QWidget* Ui::Col(int spacing, const std::vector<QWidget*>& children) {
    return Stack(new QVBoxLayout, spacing, children);
}

QFrame* Ui::Panel(QWidget* child, std::optional<int> padding) {
    auto* panel = new QFrame;
    AddClasses(panel, QStringLiteral("panel"));
    auto* layout = new QVBoxLayout(panel);
    // A given 0 is kept; only a missing value becomes 12.
    const int p = padding.value_or(12);
    layout->setContentsMargins(p, p, p, p);
    layout->addWidget(child);
    return panel;
}

QFrame* Ui::Gate(const QString& text, const QString& level) {
    auto* gate = new QFrame;
    AddClasses(gate, QStringLiteral("gate ") + level);
    // The size hint is the upper limit, so a wide row or column does not stretch the badge.
    gate->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(gate);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    return gate;
}

}  // namespace selvano
