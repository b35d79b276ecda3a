#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace selvano {

// The small kit the windows built in code are made of: texts, buttons with
// key hints, rows, columns, panels and level badges, each with the style
// classes of the application style sheet already attached. Every function
// returns a new widget without a parent; the caller places it. UI thread only.
struct Ui {
    // A text: vertically centred, wrapping at word boundaries only when wrap
    // is set; size and weight only when given (else the classes decide).
    static QLabel* T(const QString& text, const QString& classes = {}, std::optional<int> fontSize = std::nullopt,
                     std::optional<int> fontWeight = std::nullopt, bool wrap = false);
    // A button running action on click. With a key hint its content is the
    // text and a kbd badge with the hint; the hint binds no key.
    static QPushButton* B(const QString& text, std::function<void()> action, const QString& classes = {},
                          const QString& keyHint = {});
    static QWidget* Row(int spacing, const std::vector<QWidget*>& children);
    static QWidget* Col(int spacing, const std::vector<QWidget*>& children);
    // A panel box holding child, padding 12 on every side unless given.
    static QFrame* Panel(QWidget* child, std::optional<int> padding = std::nullopt);
    // A level badge: a gate box with the level word as a second class.
    static QFrame* Gate(const QString& text, const QString& level);

    // Draws a text as written, as file names must read: without the face's
    // contextual forms (the "x" of "13x18" would become "×").
    static void AsWritten(QWidget* widget);

    // Adds a blank-separated class string to a widget's classes (none twice)
    // and restyles it.
    static void AddClasses(QWidget* widget, const QString& classes);
    static QStringList Classes(const QWidget* widget);
};

}  // namespace selvano
