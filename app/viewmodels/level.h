#pragma once

#include <QBrush>

#include <string>

namespace selvano {

// Level words ("green", "yellow", "red", "grey") of scores and status lines,
// and the theme brushes they are drawn with. UI thread (the brushes).
struct Lv {
    // "green" from 85, "yellow" from 60, else (not-a-number too) "red".
    static std::string OfScore(double score);
    // green, yellow, red and accent to their brushes, compared exactly; any
    // other word to the muted ink.
    static QBrush Brush(const std::string& level);
    // The current theme's brush of that key; a grey (#FF808080) brush when
    // there is no theme or no such brush.
    static QBrush Res(const std::string& key);
};

// Value conversions the views bind through.
struct Conv {
    // An enabled card is opaque, a disabled one 0.45.
    static double EnabledOpacity(bool enabled) { return enabled ? 1.0 : 0.45; }
};

}  // namespace selvano
