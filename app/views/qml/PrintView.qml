import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Selvano.Controls
import Selvano.Views
import "../styles"

// The Print step: the sheet preview with its paper size, the customer, paper
// and layout on the left, printer, copies, archive note and recent jobs on
// the right, print or save in the bottom bar. Toggling the cut lines or the
// caption renders the preview again; nothing else does.
Item {
    id: view
    readonly property var pv: vm.Print
    // The output menu or the printer list is open: keys are theirs.
    readonly property bool popupOpen: outputMenu.visible || printers.popup.visible
    readonly property alias outputMenu: outputMenu

    function run(command, parameter) { if (command) command.Execute(parameter) }

    // An entry of the output menu; a disabled one is plainly muted.
    component OutputItem: MenuItem {
        id: entry
        font.pixelSize: 13
        contentItem: Text {
            text: entry.text
            font: entry.font
            color: entry.enabled ? Sv.SvInk : Sv.SvInkMuted
            opacity: entry.enabled ? 1 : 0.6
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { color: entry.highlighted && entry.enabled ? Sv.SvAccentTint : "transparent" }
    }

    // A check box whose text wraps within the panel.
    component WrapCheck: SvCheck {
        Layout.fillWidth: true
    }

    PropertyWatch {
        objectName: "PreviewWatch"
        target: view.pv
        names: ["CutLines", "Caption"]
        onChanged: vm.RenderPrintPreview()
    }

    RowLayout {
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bottomBar.top }
        spacing: 0

        // Left panel.
        SvBox {
            classes: "bar"
            lineRight: 1
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            leftPadding: 16; rightPadding: 17; topPadding: 14; bottomPadding: 14
            ColumnLayout {
                width: parent.width
                spacing: 14
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Row { spacing: 6
                          SvText { classes: "lbl"; text: "Müşteri" }
                          SvText { classes: "cap"; text: "isteğe bağlı" } }
                    TextField { objectName: "CustomerName"; placeholderText: "Ad Soyad"; placeholderTextColor: Sv.SvInkMuted; Layout.fillWidth: true
                                text: view.pv.CustomerName; onTextEdited: view.pv.CustomerName = text }
                    TextField { objectName: "Phone"; placeholderText: "Telefon  05__ ___ __ __"; placeholderTextColor: Sv.SvInkMuted; Layout.fillWidth: true
                                text: view.pv.Phone; onTextEdited: view.pv.Phone = text }
                    SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                             text: "İş no hep otomatik; fişte ve kâğıtta yazar. Boş bırakıp basabilirsiniz, arşivden sonra da eklenir." }
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "Kâğıt" }
                    SvText { text: view.pv.PaperText; wrapMode: Text.Wrap; Layout.fillWidth: true }
                    SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                             text: "Kâğıt sürücünün form listesinden eşlenir; özel boyut kullanılmaz (Letter'a düşme tuzağı)." }
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "Yerleşim (paketten)" }
                    SvText { text: view.pv.LayoutText; font.pixelSize: 13; wrapMode: Text.Wrap; Layout.fillWidth: true }
                    WrapCheck { objectName: "CutLines"; text: "Kesim çizgileri (0,2 mm, kenar boşluğunda)"
                                checked: view.pv.CutLines; onToggled: view.pv.CutLines = checked }
                    WrapCheck { objectName: "Caption"; text: "Sayfa altına iş no"
                                checked: view.pv.Caption; onToggled: view.pv.Caption = checked }
                }
            }
        }

        // Centre: the sheet preview.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Sv.SvCanvas
            RowLayout {
                id: header
                anchors { left: parent.left; right: parent.right; top: parent.top
                          leftMargin: 16; rightMargin: 16; topMargin: 10 }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    SvText { text: "Sayfa önizleme"; font.weight: Font.DemiBold }
                    SvText { classes: "cap"; text: view.pv.CellText; elide: Text.ElideRight; Layout.fillWidth: true }
                }
                SvButton { objectName: "GoFix"; classes: "sm"; text: "Düzelt (İşle ekranı)"; onClicked: view.run(vm.GoFixCommand) }
            }
            Item {
                id: sheetArea
                anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: widthText.top
                          leftMargin: 24; rightMargin: 24 + 8 + heightText.implicitWidth; topMargin: 18 }
                Picture { id: sheet; objectName: "Sheet"; anchors.fill: parent; anchors.margins: 1; source: view.pv.Preview }
                Rectangle {
                    objectName: "SheetFrame"
                    anchors.centerIn: parent
                    width: sheet.paintedWidth + 2
                    height: sheet.paintedHeight + 2
                    color: "transparent"
                    border.color: Sv.SvBorder
                    border.width: 1
                    visible: sheet.paintedWidth > 0
                    z: -1
                    Rectangle { anchors.fill: parent; anchors.margins: 1; color: "#FFFFFF"; z: -1 }
                }
                SvText {
                    id: heightText
                    classes: "cap"
                    text: view.pv.PaperHmm
                    x: parent.width / 2 + sheet.paintedWidth / 2 + 9
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            SvText {
                id: widthText
                classes: "cap"
                text: view.pv.PaperWmm
                anchors { horizontalCenter: sheetArea.horizontalCenter; bottom: parent.bottom; bottomMargin: 16 }
                topPadding: 6
            }
        }

        // Right panel.
        SvBox {
            classes: "bar"
            lineLeft: 1
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            leftPadding: 17; rightPadding: 16; topPadding: 14; bottomPadding: 14
            ColumnLayout {
                width: parent.width
                spacing: 14
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "Yazıcı" }
                    ComboBox { id: printers; objectName: "Printers"; Layout.fillWidth: true; visible: view.pv.HasPrinter
                               model: view.pv.Printers
                               currentIndex: view.pv.Printers.indexOf(view.pv.Printer)
                               onActivated: (i) => view.pv.Printer = view.pv.Printers[i] }
                    SvText { objectName: "NoPrinter"; classes: "cap"; text: "Yazıcı bulunamadı — PDF'e kaydedilir."
                             visible: !view.pv.HasPrinter }
                }
                ColumnLayout {
                    spacing: 6
                    SvText { classes: "lbl"; text: "Kâğıt adedi" }
                    Row {
                        spacing: 8
                        SvButton { objectName: "PrintCopiesDown"; classes: "sm"; text: "−"; width: 28; rightPadding: 0; leftPadding: (28 - contentItem.implicitWidth) / 2
                                   onClicked: view.run(vm.CopiesPrintDownCommand) }
                        SvText { objectName: "PrintCopies"; classes: "num"; text: view.pv.Copies; font.pixelSize: 16
                                 font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
                        SvButton { objectName: "PrintCopiesUp"; classes: "sm"; text: "+"; width: 28; rightPadding: 0; leftPadding: (28 - contentItem.implicitWidth) / 2
                                   onClicked: view.run(vm.CopiesPrintUpCommand) }
                    }
                }
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "Arşiv" }
                    SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                             text: "Ana kopya, çıktılar ve 1:1 PDF önce bu bilgisayara yazılır; taşıyıcı arşiv köküne kopyalayıp doğrular." }
                }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    SvText { classes: "lbl"; text: "Son işler" }
                    Repeater {
                        model: view.pv.Recent
                        delegate: Column {
                            required property var modelData
                            Layout.fillWidth: true
                            bottomPadding: 6
                            SvText { text: modelData.Text; font.pixelSize: 12; elide: Text.ElideRight; width: 267 }
                            Row { spacing: 6
                                  SvText { classes: "cap"; text: modelData.State }
                                  SvText { classes: "cap"; text: "·" }
                                  SvText { classes: "cap"; text: modelData.Placement } }
                        }
                    }
                }
            }
        }
    }

    // Bottom bar.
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
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                // The message's cap must not cap the column, which takes the
                // spare width so the buttons keep to the right edge.
                Layout.maximumWidth: Number.POSITIVE_INFINITY
                Row {
                    spacing: 8
                    SvText { objectName: "JobNo"; text: "İş " + view.pv.JobNo; font.weight: Font.DemiBold
                             anchors.verticalCenter: parent.verticalCenter }
                    SvGate { objectName: "ComplianceBadge"; anchors.verticalCenter: parent.verticalCenter
                             level: view.pv.IsGreen ? "green" : view.pv.IsYellow ? "yellow" : view.pv.IsRed ? "red" : ""
                             text: view.pv.ComplianceText }
                    ProgressBar { indeterminate: true; width: 60; height: 4; visible: view.pv.Busy
                                  anchors.verticalCenter: parent.verticalCenter }
                }
                SvText { objectName: "PrintMessage"; classes: "cap file"; text: view.pv.Message; elide: Text.ElideRight
                         Layout.maximumWidth: 700; Layout.fillWidth: true }
            }
            SvButton { objectName: "PrintBack"; text: "Geri"; keyHint: "Esc"; onClicked: view.run(vm.BackCommand) }
            SvButton { objectName: "DigitalSend"; text: "Dijital gönder…"; onClicked: view.run(vm.DigitalSendCommand) }
            Row {
                spacing: 0
                SvButton { objectName: "PrintPrimary"; classes: "primary"; text: view.pv.PrimaryLabel; keyHint: vm.Mod + "+P"
                           enabled: !view.pv.Busy; onClicked: view.run(vm.DoPrintCommand) }
                SvButton {
                    objectName: "PrintMenuButton"
                    classes: "primary"
                    text: "▾"
                    leftPadding: 10; rightPadding: 10
                    enabled: !view.pv.Busy
                    onClicked: outputMenu.open()
                    Menu {
                        id: outputMenu
                        objectName: "OutputMenu"
                        y: -height
                        x: parent.width - width
                        // As wide as its widest entry.
                        width: {
                            let w = 200
                            for (let i = 0; i < count; ++i) {
                                const entry = itemAt(i)
                                if (entry) w = Math.max(w, Math.ceil(entry.implicitWidth) + leftPadding + rightPadding)
                            }
                            return w
                        }
                        OutputItem { objectName: "OutputPrint"; text: "Yazdır"; enabled: view.pv.HasPrinter; onTriggered: view.run(vm.DoPrintCommand) }
                        OutputItem { text: "Dosyaya kaydet — PDF (1:1)"; onTriggered: view.run(vm.SavePdfCommand) }
                        OutputItem { text: "Dosyaya kaydet — JPEG (300 dpi)"; onTriggered: view.run(vm.SaveJpegCommand) }
                        OutputItem { text: "Dosyaya kaydet — TIFF (300 dpi)"; onTriggered: view.run(vm.SaveTiffCommand) }
                    }
                }
            }
        }
    }
}
