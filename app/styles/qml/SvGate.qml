import QtQuick

// A level badge: a gate box in the level's colours ("green", "yellow", "red",
// "grey"; anything else stays transparent).
SvBox {
    property alias text: label.text
    property string level: ""
    classes: "gate " + level
    SvText { id: label }
}
