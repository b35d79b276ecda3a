import QtQuick
import "../styles"

// The five-entry step strip of the top bar: a number badge and a title per
// entry, coloured by its state (still to come, current, done); the current
// entry is underlined. Shows state only; clicks do nothing.
Row {
    id: strip
    property var model
    spacing: 0

    Repeater {
        model: strip.model
        delegate: Item {
            id: entry
            objectName: "Step" + modelData.Index
            required property var modelData
            readonly property bool cur: modelData.IsCur
            readonly property bool done: modelData.IsDone
            height: 48
            width: content.implicitWidth + 28

            Row {
                id: content
                spacing: 8
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                SvBox {
                    objectName: "Badge"
                    classes: "stepn" + (entry.cur ? " cur" : "") + (entry.done ? " done" : "")
                    // Window-level looks of the current and done badges.
                    fill: entry.cur ? Sv.SvAccent : entry.done ? Sv.SvGreenTint : "transparent"
                    line: entry.cur ? Sv.SvAccent : entry.done ? Sv.SvGreen : Sv.SvBorder
                    anchors.verticalCenter: parent.verticalCenter
                    SvText {
                        objectName: "BadgeText"
                        text: entry.modelData.NText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: entry.cur ? Sv.SvOnAccent : entry.done ? Sv.SvGreen : Sv.SvInk
                    }
                }
                SvText {
                    objectName: "StepTitle"
                    classes: "steptitle" + (entry.cur ? " cur" : "") + (entry.done ? " done" : "")
                    text: entry.modelData.Title
                    font.weight: Font.Medium
                    color: entry.cur ? Sv.SvAccent : entry.done ? Sv.SvInk : Sv.SvInkMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Rectangle {
                objectName: "Underline"
                visible: entry.cur
                height: 2
                color: Sv.SvAccent
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                          leftMargin: 14; rightMargin: 14 }
            }
        }
    }
}
