import QtQuick
import "../styles"

// Placeholder of the step view; the real view takes its place.
Item {
    SvBox {
        classes: "panel"
        anchors.centerIn: parent
        leftPadding: 24; rightPadding: 24; topPadding: 16; bottomPadding: 16
        Column {
            spacing: 6
            SvText { classes: "title"; text: "İşle"; anchors.horizontalCenter: parent.horizontalCenter }
            SvText { classes: "cap"; text: "Uyum, ışık, maske, rötuş ve kılavuz"; anchors.horizontalCenter: parent.horizontalCenter }
        }
    }
}
