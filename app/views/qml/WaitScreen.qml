import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "../styles"

// The wait screen: the source panel on the left, the call to insert a card
// or open a folder in the middle.
Item {
    id: wait

    SvBox {
        objectName: "WaitSide"
        classes: "bar"
        lineRight: 1
        visible: vm.ShowChrome
        width: 200
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        leftPadding: 12; rightPadding: 12; topPadding: 14; bottomPadding: 14
        ColumnLayout {
            width: parent.width
            spacing: 14
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                SvText { classes: "lbl"; text: "Kaynak" }
                SvBox {
                    classes: "panel"
                    Layout.fillWidth: true
                    leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
                    ColumnLayout {
                        width: parent.width
                        spacing: 2
                        SvText { objectName: "SourceLabel"; text: vm.SourceLabel; font.weight: Font.DemiBold
                                 wrapMode: Text.Wrap; Layout.fillWidth: true }
                        SvText { classes: "cap"; text: vm.SourceDetail; wrapMode: Text.Wrap; Layout.fillWidth: true
                                 visible: text.length > 0 }
                    }
                }
            }
            SvCheck {
                objectName: "ShowOld"
                text: vm.OldCountText
                checked: vm.ShowOld
                onToggled: vm.ShowOld = checked
                Layout.fillWidth: true
            }
            Rectangle {
                Layout.fillWidth: true
                radius: 8
                color: Sv.SvSurface2
                implicitHeight: rule.implicitHeight + 16
                SvText { id: rule; classes: "cap"; wrapMode: Text.Wrap
                         text: "Çekim kuralı: RAW · dikey · ≥ 12 MP · bel üstü."
                         anchors { left: parent.left; right: parent.right; top: parent.top
                                   leftMargin: 10; rightMargin: 10; topMargin: 8 } }
            }
        }
    }

    Item {
        anchors { left: parent.left; leftMargin: 200; right: parent.right; top: parent.top; bottom: parent.bottom }
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(520, parent.width - 32)
            spacing: 12
            SvText { objectName: "WaitTitle"; classes: "title file"; text: vm.WaitTitle; wrapMode: Text.Wrap
                     horizontalAlignment: Text.AlignHCenter; Layout.fillWidth: true }
            SvText { objectName: "WaitDetail"; classes: "cap file"; text: vm.WaitDetail; wrapMode: Text.Wrap
                     horizontalAlignment: Text.AlignHCenter; Layout.fillWidth: true }
            SvButton {
                objectName: "OpenFolderButton"
                classes: "primary"
                text: "Klasör aç…"
                keyHint: vm.Mod + "+O"
                Layout.alignment: Qt.AlignHCenter
                onClicked: win.OnOpenFolder()
            }
        }
    }
}
