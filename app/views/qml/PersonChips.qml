import QtQuick
import "../styles"

// The person chips of a family job: one chip per person, the current one
// carrying sel. Shows state only; clicks do nothing.
Row {
    id: chips
    property var model
    spacing: 6

    Repeater {
        model: chips.model
        delegate: SvBox {
            required property var modelData
            objectName: "Chip" + modelData.Index
            classes: "chip" + (modelData.IsCurrent ? " sel" : "")
            height: 28
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            SvText { objectName: "ChipText"; text: modelData.ChipText; font.pixelSize: 12 }
        }
    }
}
