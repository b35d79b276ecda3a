/*
 * Looks a colour key up in the current theme, then in the light table, and ends at gray; a label
 * gets the result appended to its own style sheet.
 */
#include "app/windows/level_brush.h"

#include <QWidget>

#include "app/styles/theme.h"
#include "app/styles/theme_table.h"

namespace selvano {

namespace {

std::string Key(const QString& key) {
    std::string k = key.toStdString();
    // "SvGreenBrush" is looked up as "SvGreen".
    if (k.ends_with("Brush")) k.resize(k.size() - 5);
    return k;
}

}  // namespace

QColor LevelBrush::Of(const QString& key) {
    const std::string k = Key(key);
    if (Theme* theme = Theme::Current())
        if (auto color = theme->Color(k)) return *color;
    if (const ThemeColor* c = ThemeTable::Find(k)) return QColor::fromRgba(c->Light);
    return QColor(Qt::gray);
}

void LevelBrush::Paint(QWidget* label, const QString& key) {
    auto apply = [label, key] {
        label->setStyleSheet(label->property("svLocalStyle").toString() +
                             QStringLiteral("color: %1;").arg(Of(key).name(QColor::HexRgb)));
    };
    // Kept from the first call only: by a second one the style sheet already holds a colour from
    // here.
    if (!label->property("svLocalStyle").isValid()) label->setProperty("svLocalStyle", label->styleSheet());
    apply();
    if (Theme* theme = Theme::Current()) QObject::connect(theme, &Theme::Changed, label, apply);
}

}  // namespace selvano
