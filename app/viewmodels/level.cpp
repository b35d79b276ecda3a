/*
 * Turns scores into colour words and the words into brushes: Brush picks a theme key, and Res
 * looks it up in the theme that is current at that call.
 */
#include "app/viewmodels/level.h"

#include "app/styles/theme.h"

namespace selvano {

std::string Lv::OfScore(double score) {
    if (score >= 85) return "green";
    // 84.9 fails the first test and is yellow; 59.9 is red.
    if (score >= 60) return "yellow";
    return "red";
}

QBrush Lv::Brush(const std::string& level) {
    if (level == "green") return Res("SvGreenBrush");
    if (level == "yellow") return Res("SvYellowBrush");
    if (level == "red") return Res("SvRedBrush");
    if (level == "accent") return Res("SvAccentBrush");
    return Res("SvInkMutedBrush");
}

QBrush Lv::Res(const std::string& key) {
    if (Theme* theme = Theme::Current())
        if (const QBrush* brush = theme->Brush(key)) return *brush;
    return QBrush(QColor::fromRgba(0xFF808080), Qt::SolidPattern);
}

}  // namespace selvano
