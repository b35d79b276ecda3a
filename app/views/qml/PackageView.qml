import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Selvano.Controls
import "../styles"

// The Package step: the catalogue's package cards in a grid of four, each
// with its copies; the side panel with the selected package, its sheet
// preview and the processing state. A press on a card chooses it, a press on
// its copy buttons only changes the copies.
Item {
    id: view

    function run(command, parameter) { if (command) command.Execute(parameter) }

    RowLayout {
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bottomBar.top }
        spacing: 0

        // Main area: the cards; it does not scroll.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ColumnLayout {
                anchors { left: parent.left; right: parent.right; top: parent.top
                          leftMargin: 16; rightMargin: 16; topMargin: 14 }
                spacing: 12
                ColumnLayout {
                    spacing: 2
                    SvText { classes: "h"; text: "Müşteri ne istedi?" }
                    SvText { classes: "cap"; text: "Sayı tuşuyla seç, adedi kartta ayarla. Tezgâhtaki örnek gruplarla aynı sıra (paketler.json)." }
                }
                GridLayout {
                    id: grid
                    objectName: "PackageGrid"
                    columns: 4
                    columnSpacing: 0
                    rowSpacing: 0
                    Layout.fillWidth: true
                    Repeater {
                        model: vm.Packages
                        delegate: PackageCard {}
                    }
                }
            }
        }

        // Side panel.
        SvBox {
            classes: "bar"
            lineLeft: 1
            Layout.preferredWidth: 380
            Layout.minimumWidth: 380
            Layout.maximumWidth: 380
            Layout.fillHeight: true
            leftPadding: 17; rightPadding: 16; topPadding: 14; bottomPadding: 14
            ColumnLayout {
                width: parent.width
                spacing: 14
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "Seçili paket" }
                    SvText { objectName: "SelectedPackageName"; classes: "h"; text: vm.SelectedPackage ? vm.SelectedPackage.Name : "" }
                    SvText { classes: "cap"; text: vm.PackageInfo; wrapMode: Text.Wrap; Layout.fillWidth: true }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 300
                    radius: 8
                    color: Sv.SvCanvas
                    Picture { objectName: "PackagePreview"; anchors.fill: parent; anchors.margins: 12; source: vm.PackagePreview }
                }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "İşleme durumu" }
                    ProgressBar { objectName: "ProcessingBar"; indeterminate: true; visible: vm.Processing
                                  Layout.fillWidth: true; Layout.preferredHeight: 4 }
                    SvText { objectName: "ProcessingText"; text: vm.ProcessingText; font.pixelSize: 13; wrapMode: Text.Wrap
                             Layout.fillWidth: true }
                }
            }
        }
    }

    SvBox {
        id: bottomBar
        classes: "bar"
        lineTop: 1
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 64
        RowLayout {
            anchors.fill: parent
            anchors { leftMargin: 16; rightMargin: 16 }
            spacing: 8
            SvText { classes: "cap"; text: "Uyum yeşilse doğrudan Bas'a geçer; sarı/kırmızıda İşle ekranında durur."
                     elide: Text.ElideRight; Layout.fillWidth: true }
            SvButton { objectName: "PackageBack"; text: "Geri"; keyHint: "Esc"; onClicked: view.run(vm.BackCommand) }
            SvButton { objectName: "PackageNext"; classes: "primary"; text: "Baskıya geç"; keyHint: "Enter"
                       onClicked: view.run(vm.NextCommand) }
        }
    }

    component PackageCard: Item {
        id: cell
        required property var modelData
        readonly property var pkg: modelData
        objectName: "Package" + pkg.Key
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 100
        implicitHeight: Math.max(150, body.implicitHeight + 20) + 10
        enabled: pkg.IsEnabled
        opacity: pkg.IsEnabled ? 1.0 : 0.45

        SvBox {
            id: box
            objectName: "CardBox"
            classes: "card" + (cell.pkg.IsSelected ? " sel selTint" : "")
            anchors { fill: parent; rightMargin: 10; bottomMargin: 10 }
            leftPadding: 12; rightPadding: 12; topPadding: 10; bottomPadding: 10

            // The card's press; presses on its buttons never reach it.
            MouseArea {
                anchors.fill: parent
                anchors.margins: -box.leftPadding
                cursorShape: Qt.PointingHandCursor
                onPressed: (mouse) => { vm.ChoosePackage(cell.pkg); mouse.accepted = false }
            }

            ColumnLayout {
                id: body
                anchors.fill: parent
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    SvText { text: cell.pkg.Name; font.weight: Font.DemiBold; font.pixelSize: 15; wrapMode: Text.Wrap
                             Layout.fillWidth: true }
                    SvKbd { text: cell.pkg.Key; visible: cell.pkg.Key.length > 0; Layout.alignment: Qt.AlignTop }
                }
                // A positioner, not a layout: it follows the wrapped texts'
                // heights as soon as the card has its width.
                Column {
                    spacing: 4
                    Layout.topMargin: 4
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    SvText { width: parent.width; classes: "cap"; text: cell.pkg.Desc; wrapMode: Text.Wrap }
                    SvText { width: parent.width; text: cell.pkg.Summary; font.pixelSize: 12; wrapMode: Text.Wrap }
                    SvText { width: parent.width; classes: "cap"; text: cell.pkg.Badge; font.pixelSize: 11
                             elide: Text.ElideRight }
                    SvText { objectName: "PackageNote"; width: parent.width; text: cell.pkg.Note; font.pixelSize: 11
                             color: Sv.SvRed; wrapMode: Text.Wrap; visible: text.length > 0 }
                }
                Row {
                    spacing: 6
                    Layout.topMargin: 8
                    SvButton { objectName: "CopiesDown"; classes: "sm"; text: "−"; width: 28; rightPadding: 0; leftPadding: (28 - contentItem.implicitWidth) / 2
                               onClicked: view.run(vm.CopiesDownCommand, cell.pkg) }
                    SvText { objectName: "CopiesText"; classes: "num"; text: cell.pkg.CopiesText; font.pixelSize: 13
                             anchors.verticalCenter: parent.verticalCenter }
                    SvButton { objectName: "CopiesUp"; classes: "sm"; text: "+"; width: 28; rightPadding: 0; leftPadding: (28 - contentItem.implicitWidth) / 2
                               onClicked: view.run(vm.CopiesUpCommand, cell.pkg) }
                }
            }
        }
    }
}
