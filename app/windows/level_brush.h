#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace selvano {

// The colours of the theme for widgets that colour a text themselves (level
// symbols, fit captions): the current theme's value of a colour key
// ("SvGreen", with or without "Brush"), the light table value without a
// current theme. UI thread only.
struct LevelBrush {
    static QColor Of(const QString& key);
    // Colours a label's text with a theme key; the colour is taken again when
    // the theme changes.
    static void Paint(QWidget* label, const QString& key);
};

}  // namespace selvano
