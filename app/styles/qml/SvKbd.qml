import QtQuick

// A key badge: a kbd box holding one text.
SvBox {
    property alias text: label.text
    classes: "kbd"
    SvText { id: label }
}
