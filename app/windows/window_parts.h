#pragma once

#include <QString>

class QComboBox;
class QFrame;
class QLayout;
class QScrollArea;
class QWidget;

namespace selvano {

// Pieces the windows built in code share beyond the kit: a scroll viewer
// that lets the window background through, and bars with a one-pixel line
// on the named sides. UI thread only.
struct WindowParts {
    // Vertical scrolling only unless horizontal is set.
    static QScrollArea* Scroll(QWidget* content, bool horizontal = false);
    // A "bar" border; the line sides are any of "l", "t", "r", "b".
    static QFrame* Bar(QLayout* content, const QString& lines, int padLeft, int padTop, int padRight, int padBottom);
    // In window, a spin box, date field or drop-down changes by the mouse
    // wheel only while it has the keyboard focus; otherwise the wheel goes on
    // to what holds it (the page scrolls).
    static void WheelNeedsFocus(QWidget* window);
    // A drop-down whose shown entry, when wider than the box, ends in "…"
    // instead of being cut mid-letter; the property "shownText" holds the
    // text last drawn.
    static QComboBox* Combo();
};

}  // namespace selvano
