import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Selvano.Controls
import "../styles"

// The Compare step: the strip of frame cards, best first, each with its
// face-locked viewer, score, reason chips and score components; the side
// panel (source, this job, resolution gate, how the score is made), the top
// bar with the zoom switches and the bottom bar with the selected frame.
Item {
    id: view

    function run(command, parameter) { if (command) command.Execute(parameter) }

    // The card width: the scroller's width shared by the cards, between 200
    // and 0.62 of its height (at least 260).
    function cardWidth(w, h, count) {
        const n = Math.max(1, count)
        const share = (w - 36 - 12 * (n - 1)) / n
        const ceiling = Math.max(260, (h - 28) * 0.62)
        return Math.min(Math.max(share, 200), ceiling)
    }
    function relayout() {
        if (!vm || !vm.Frames) return
        vm.CardWidth = cardWidth(scroller.width, scroller.height, vm.Frames.count)
    }

    // The viewer of the selected frame, none without one.
    readonly property var selectedViewer: {
        const selected = vm.Selected
        const n = cardRepeater.count
        if (!selected) return null
        for (let i = 0; i < n; ++i) {
            const card = cardRepeater.itemAt(i)
            if (card && card.frame === selected) return card.viewer
        }
        return null
    }

    Connections {
        target: vm.Frames
        function onModelReset() { view.relayout() }
        function onRowsInserted() { view.relayout() }
        function onRowsRemoved() { view.relayout() }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Side panel.
        SvBox {
            objectName: "ComparePanel"
            classes: "bar"
            lineRight: 1
            visible: vm.ShowChrome
            Layout.preferredWidth: 200
            Layout.minimumWidth: 200
            Layout.maximumWidth: 200
            Layout.fillHeight: true
            Item {
                anchors.fill: parent
                anchors { leftMargin: 12; rightMargin: 13; topMargin: 14; bottomMargin: 14 }
                ColumnLayout {
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    spacing: 14
                    ColumnLayout {
                        spacing: 6
                        SvText { classes: "lbl"; text: "Kaynak" }
                        SvBox {
                            classes: "panel"
                            fill: Sv.SvAccentTint
                            line: Sv.SvAccent
                            leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
                            Layout.fillWidth: true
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
                    ColumnLayout {
                        spacing: 6
                        SvText { classes: "lbl"; text: "Bu iş" }
                        SvText { text: vm.NewCountText; font.pixelSize: 13; font.weight: Font.DemiBold }
                        SvText { classes: "cap"; text: vm.BoundaryText; wrapMode: Text.Wrap; Layout.fillWidth: true }
                        SvCheck {
                            objectName: "ShowOld"
                            text: vm.OldCountText
                            Layout.minimumHeight: 24
                            Layout.fillWidth: true
                            checked: vm.ShowOld
                            onToggled: vm.ShowOld = checked
                        }
                    }
                    ColumnLayout {
                        spacing: 6
                        SvText { classes: "lbl"; text: "Çözünürlük kapısı" }
                        SvGate {
                            objectName: "Gate"
                            level: vm.GateGreen ? "green" : vm.GateYellow ? "yellow" : vm.GateRed ? "red" : ""
                            text: vm.GateSummary
                        }
                        SvText { classes: "cap"; text: vm.GateDetail; wrapMode: Text.Wrap; Layout.fillWidth: true }
                    }
                    ColumnLayout {
                        spacing: 6
                        SvText { classes: "lbl"; text: "Puan nasıl hesaplanır" }
                        SvText {
                            classes: "cap"
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            text: "Biyometrik uyum / 100: keskinlik, ışık, göz açık, bakış, baş duruşu, gölge, çözünürlük ağırlıklı toplamı. ≥ 85 yeşil, 60–84 sarı, < 60 kırmızı. Puan yüzü değiştirmez; yalnız kare seçtirir."
                        }
                    }
                }
                // Note box at the bottom.
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: note.implicitHeight + 16
                    radius: 8
                    color: Sv.SvSurface2
                    SvText {
                        id: note
                        classes: "cap"
                        textFormat: Text.StyledText
                        wrapMode: Text.Wrap
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                                  leftMargin: 10; rightMargin: 10 }
                        text: "Çekim kuralı: <b><font color=\"" + Sv.SvInk + "\">RAW · dikey · ≥ 12 MP · bel üstü.</font></b>"
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Top bar: always shown, also in the customer view.
            SvBox {
                objectName: "CompareTopBar"
                classes: "bar"
                lineBottom: 1
                Layout.fillWidth: true
                Layout.minimumHeight: 44
                RowLayout {
                    anchors.fill: parent
                    anchors { leftMargin: 16; rightMargin: 16; topMargin: 6; bottomMargin: 6 }
                    spacing: 0
                    SvText { text: "Hangisi basılsın?"; font.weight: Font.DemiBold; Layout.rightMargin: 12 }
                    SvText { objectName: "CompareCaption"; classes: "cap"; text: vm.CompareCaption; elide: Text.ElideRight
                             Layout.fillWidth: true; Layout.rightMargin: 12 }
                    Row {
                        spacing: 6
                        SvButton { objectName: "ZoomFit"; classes: "sm"; text: "Sığdır"; keyHint: "0"
                                   ToolTip.text: "Sığdır"; ToolTip.visible: hovered; onClicked: view.run(vm.ZoomFitCommand) }
                        SvButton { objectName: "Zoom100"; classes: "sm"; text: "%100"; keyHint: "1"
                                   onClicked: view.run(vm.Zoom100Command) }
                        SvButton { objectName: "ZoomEyes"; classes: "sm"; text: "Gözler"; keyHint: "G"
                                   onClicked: view.run(vm.ZoomEyesCommand) }
                        SvButton {
                            objectName: "SyncButton"
                            classes: "sm" + (vm.Sync ? " on" : "")
                            lock: vm.Sync
                            text: "Eşzamanlı · yüze bağlı"
                            keyHint: "L"
                            ToolTip.text: "Eşzamanlı yakınlaştırma: göz merkezi + göz arası mesafeye göre hizalı (L)"
                            ToolTip.visible: hovered
                            onClicked: view.run(vm.ToggleSyncCommand)
                        }
                        SvButton { objectName: "CustomerButton"; classes: "sm"; text: "Müşteri görünümü"; keyHint: "F11"
                                   visible: vm.ShowChrome; onClicked: view.run(vm.ToggleCustomerViewCommand) }
                    }
                }
            }

            // The strip of frame cards.
            Flickable {
                id: scroller
                objectName: "Scroller"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                interactive: false
                contentWidth: cards.width + 32
                contentHeight: height
                onWidthChanged: view.relayout()
                onHeightChanged: view.relayout()
                ScrollBar.horizontal: ScrollBar { policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                WheelHandler {
                    orientation: Qt.Horizontal
                    acceptedDevices: PointerDevice.TouchPad
                }

                Row {
                    id: cards
                    objectName: "Cards"
                    x: 16
                    y: 14
                    height: scroller.height - 28
                    spacing: 12
                    Repeater {
                        id: cardRepeater
                        model: vm.Frames
                        delegate: FrameCard {}
                    }
                }
            }

            // Bottom bar.
            SvBox {
                objectName: "CompareBottomBar"
                classes: "bar"
                lineTop: 1
                visible: vm.ShowChrome
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                RowLayout {
                    anchors.fill: parent
                    anchors { leftMargin: 16; rightMargin: 16 }
                    spacing: 8
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        SvText { objectName: "SelectedSummary"; text: vm.SelectedSummary; font.weight: Font.DemiBold }
                        SvText { classes: "cap"; text: vm.SelectedDetail; elide: Text.ElideRight; Layout.fillWidth: true }
                    }
                    SvButton { objectName: "CompareModeButton"; classes: vm.CompareMode ? "on" : ""
                               text: "Karşılaştır: gözlere yakınlaş"; keyHint: "C"
                               onClicked: view.run(vm.ToggleCompareCommand) }
                    SvButton { objectName: "CompareNext"; classes: "primary"; text: "Paket seç"; keyHint: "Enter"
                               onClicked: view.run(vm.NextCommand) }
                }
            }
        }
    }

    // One frame: viewer with badges, then score, chips and components.
    component FrameCard: SvBox {
        id: card
        required property var modelData
        required property int index
        readonly property var frame: modelData
        readonly property alias viewer: zoomView
        objectName: "Card" + frame.Name
        // Within a strip's width of the visible part: only such viewers hold
        // their display image, so a long card does not keep one per frame.
        // The place comes from the index, not from x: a card just made sits
        // at 0 until the row lays it out.
        readonly property real place: index * (width + cards.spacing)
        readonly property bool inView: place + width > scroller.contentX - scroller.width
                                       && place < scroller.contentX + 2 * scroller.width
        // Told to the frame only once the card is complete (while it is made
        // its index is not yet set and it would seem in view) and while it is
        // in the strip: a card leaving it (index -1) keeps its image for the
        // card that replaces it when the strip is rebuilt.
        property bool made: false
        onInViewChanged: if (made && index >= 0) frame.InView = inView
        Component.onCompleted: { made = true; frame.InView = inView }
        classes: "card" + (frame.IsSelected ? " sel" : "")
        width: vm.CardWidth
        height: cards.height
        clip: true

        // Presses on the rest of the card, and with other buttons anywhere on it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: (mouse) => { vm.Select(card.frame); mouse.accepted = false }
        }

        ColumnLayout {
            anchors.fill: parent
            // The selected card's border is 2 wide: every card keeps 2 so the
            // viewers of one strip stay equal in size.
            anchors.margins: 2
            spacing: 0
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                SyncZoomView {
                    id: zoomView
                    objectName: "Viewer"
                    anchors.fill: parent
                    // Far off-screen viewers are not drawn at all.
                    visible: card.inView
                    source: card.frame.Display
                    anchor: card.frame.Anchor
                    iod: card.frame.Iod
                    zoomState: card.frame.ActiveZoom
                    photoColor: Sv.SvPhoto
                    inkMutedColor: Sv.SvInkMuted
                    guideColor: Sv.SvGuide
                    accentColor: Sv.SvAccent
                    surfaceColor: Sv.SvSurface
                    borderColor: Sv.SvBorder
                    onClicked: vm.Select(card.frame)
                }
                Row {
                    x: 8; y: 8
                    spacing: 6
                    SvGate { objectName: "BestBadge"; level: "green"; visible: card.frame.IsBest; text: "✓ En iyi"
                             leftPadding: 10; rightPadding: 10; topPadding: 3; bottomPadding: 3 }
                    SvGate { objectName: "StatusBadge"; level: "grey"; visible: card.frame.Status.length > 0
                             text: card.frame.Status }
                }
                SvKbd { objectName: "RankKey"; anchors { right: parent.right; top: parent.top; margins: 8 }
                        visible: card.frame.RankKey.length > 0; text: card.frame.RankKey }
                Rectangle {
                    objectName: "IodLabel"
                    visible: vm.CompareMode
                    anchors { left: parent.left; bottom: parent.bottom; margins: 8 }
                    radius: 4
                    color: "#99000000"
                    width: iodText.implicitWidth + 12
                    height: iodText.implicitHeight + 4
                    Text { id: iodText; anchors.centerIn: parent; text: card.frame.IodText; font.pixelSize: 11; color: "white" }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 8
                RowLayout {
                    spacing: 0
                    SvText { objectName: "Score"; classes: "num"; text: card.frame.ScoreText; font.pixelSize: 32
                             font.weight: Font.DemiBold; color: card.frame.ScoreBrush
                             lineHeightMode: Text.FixedHeight; lineHeight: 34 }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignBottom
                        Layout.leftMargin: 8
                        Layout.bottomMargin: 4
                        SvText { classes: "cap"; text: card.frame.Name; elide: Text.ElideRight
                                 horizontalAlignment: Text.AlignRight; Layout.fillWidth: true }
                        SvText { classes: "cap"; text: "/ 100 biyometrik uyum"; elide: Text.ElideRight; Layout.fillWidth: true }
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 4
                    // Chips and components are built for cards on or near
                    // the screen only: a long card builds them as it scrolls.
                    Repeater {
                        model: card.inView ? card.frame.Reasons : null
                        delegate: SvGate {
                            required property var modelData
                            level: modelData.IsGreen ? "green" : modelData.IsYellow ? "yellow"
                                 : modelData.IsRed ? "red" : modelData.IsGrey ? "grey" : ""
                            text: modelData.Text
                        }
                    }
                }
                Column {
                    objectName: "Components"
                    Layout.fillWidth: true
                    visible: vm.ShowBreakdown
                    Repeater {
                        model: card.inView ? card.frame.Components : null
                        delegate: RowLayout {
                            required property var modelData
                            width: parent ? parent.width : 0
                            height: 14
                            spacing: 0
                            SvText { classes: "cap"; text: modelData.Name; font.pixelSize: 11; Layout.preferredWidth: 72 }
                            Rectangle {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 20
                                height: 4
                                radius: 2
                                color: Sv.SvSurface2
                                Rectangle { height: 4; radius: 2; color: modelData.Brush
                                            width: parent.width * Math.max(0, Math.min(100, modelData.Score)) / 100 }
                            }
                            SvText { classes: "cap num"; text: modelData.ScoreText; font.pixelSize: 11
                                     horizontalAlignment: Text.AlignRight; Layout.preferredWidth: 26 }
                        }
                    }
                }
            }
        }
    }
}
