import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Selvano.Controls
import "../styles"

// The Review step: why the job stopped, the master copy on the edit canvas
// (brush, spot, guides), the output after the edits, and the five tabs of
// edit controls. The canvas's gestures go to the main view model as edits.
Item {
    id: view
    readonly property var review: vm.Review

    function run(command, parameter) { if (command) command.Execute(parameter) }

    // A label with its value text on the right, then its slider.
    component LabelledSlider: ColumnLayout {
        property alias label: labelText.text
        property alias valueText: value.text
        property alias from: slider.from
        property alias to: slider.to
        property alias stepSize: slider.stepSize
        property alias slider: slider
        property real bound: 0
        signal moved(real v)
        spacing: 2
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            SvText { id: labelText; Layout.fillWidth: true; font.pixelSize: 13 }
            SvText { id: value; classes: "cap num" }
        }
        Slider {
            id: slider
            Layout.fillWidth: true
            value: parent.bound
            onMoved: parent.moved(value)
            // The filled part of the track in the accent, the rest in the
            // border colour, a ringed knob: legible on both themes.
            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: 200
                implicitHeight: 4
                width: slider.availableWidth
                height: implicitHeight
                radius: 2
                color: Sv.SvBorder
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: slider.enabled ? Sv.SvAccent : Sv.SvInkMuted
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: 16
                implicitHeight: 16
                radius: 8
                color: slider.pressed || slider.hovered ? Sv.SvAccentTint : Sv.SvSurface
                border.width: 2
                border.color: slider.enabled ? Sv.SvAccent : Sv.SvInkMuted
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Top bar.
        SvBox {
            classes: "bar"
            lineBottom: 1
            Layout.fillWidth: true
            Layout.minimumHeight: 44
            RowLayout {
                anchors.fill: parent
                anchors { leftMargin: 16; rightMargin: 16; topMargin: 6; bottomMargin: 6 }
                spacing: 12
                SvText { objectName: "ReviewTitle"; text: view.review.Title; font.weight: Font.DemiBold }
                SvText { classes: "cap"; text: view.review.Summary; elide: Text.ElideRight
                         Layout.maximumWidth: 520; Layout.fillWidth: true }
                Item { Layout.fillWidth: true }
                Row {
                    spacing: 6
                    SvText { objectName: "BusyText"; classes: "cap"; text: view.review.BusyText
                             anchors.verticalCenter: parent.verticalCenter; rightPadding: 8 }
                    SvButton { objectName: "BrushTab"; classes: "sm quiet"; text: "Maske fırçası"; keyHint: "B"
                               onClicked: view.review.TabIndex = 2 }
                    SvButton { objectName: "GuideTab"; classes: "sm quiet"; text: "Kılavuzlar"; keyHint: "G"
                               onClicked: view.review.TabIndex = 4 }
                    SvButton { objectName: "Undo"; classes: "sm"; text: "Geri al"; keyHint: vm.Mod + "+Z"
                               enabled: view.review.CanUndo; onClicked: view.run(vm.UndoEditCommand) }
                    SvButton { classes: "sm quiet"; text: "Otomatiğe dön"; onClicked: view.run(vm.ResetEditsCommand) }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Picture area: the master on the canvas, the output after the edits.
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Sv.SvCanvas
                RowLayout {
                    anchors.fill: parent
                    spacing: 0
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 1
                        Layout.margins: 16
                        spacing: 6
                        EditCanvas {
                            id: canvas
                            objectName: "Canvas"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            source: view.review.MasterPreview
                            masterWidth: view.review.MasterWidth
                            mode: view.review.Mode
                            brushRadius: view.review.BrushRadius
                            brushAdd: view.review.BrushAdd
                            crownY: view.review.CrownY
                            chinY: view.review.ChinY
                            eyeY: view.review.EyeY
                            backgroundColor: Sv.SvCanvas
                            onStrokeCompleted: (points, add, radius) => vm.AddStroke(points, add, radius)
                            onSpotClicked: (x, y) => vm.AddSpot(x, y)
                            onGuideMoved: (guide, y) => vm.MoveGuide(guide, y)
                        }
                        SvText { classes: "cap"; text: "Ana kopya · fırça, leke ve kılavuzlar burada"
                                 Layout.alignment: Qt.AlignHCenter }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 1
                        Layout.margins: 16
                        spacing: 6
                        Item {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Picture {
                                id: after
                                objectName: "After"
                                anchors.fill: parent
                                anchors.margins: 1
                                source: view.review.After
                            }
                            // A one-pixel frame that hugs the picture.
                            Rectangle {
                                anchors.centerIn: parent
                                visible: after.paintedWidth > 0
                                width: after.paintedWidth + 2
                                height: after.paintedHeight + 2
                                color: "transparent"
                                border.color: Sv.SvGuide
                                border.width: 1
                            }
                        }
                        SvText { classes: "cap"; text: "Sonra · ölçü çerçevesi, zemin, rötuş"; Layout.alignment: Qt.AlignHCenter }
                    }
                }
            }

            // Edit panel with its five tabs.
            SvBox {
                classes: "bar"
                lineLeft: 1
                Layout.preferredWidth: 360
                Layout.minimumWidth: 360
                Layout.maximumWidth: 360
                Layout.fillHeight: true
                leftPadding: 1
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    TabBar {
                        id: tabs
                        objectName: "ReviewTabs"
                        Layout.fillWidth: true
                        currentIndex: view.review.TabIndex
                        onCurrentIndexChanged: if (view.review.TabIndex !== currentIndex) view.review.TabIndex = currentIndex
                        background: Rectangle { color: Sv.SvSurface
                            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Sv.SvBorder } }
                        component SvTab: TabButton {
                            id: tb
                            font.pixelSize: 13
                            leftPadding: 9; rightPadding: 9; topPadding: 2; bottomPadding: 2
                            implicitHeight: 38
                            width: implicitWidth
                            contentItem: Text { text: tb.text; font: tb.font; color: tb.checked ? Sv.SvAccent : Sv.SvInk
                                                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                            background: Rectangle { color: "transparent"
                                Rectangle { visible: tb.checked; anchors.bottom: parent.bottom; width: parent.width; height: 2
                                            color: Sv.SvAccent } }
                        }
                        TabButton {
                            id: checkTab
                            objectName: "TabUyum"
                            font.pixelSize: 13
                            leftPadding: 9; rightPadding: 9
                            implicitHeight: 38
                            width: implicitWidth
                            contentItem: Row {
                                spacing: 6
                                Text { text: "Uyum"; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter
                                       color: checkTab.checked ? Sv.SvAccent : Sv.SvInk }
                                SvGate {
                                    objectName: "OverallBadge"
                                    anchors.verticalCenter: parent.verticalCenter
                                    level: view.review.IsGreen ? "green" : view.review.IsYellow ? "yellow"
                                         : view.review.IsRed ? "red" : ""
                                    text: view.review.OverallText
                                }
                            }
                            background: Rectangle { color: "transparent"
                                Rectangle { visible: checkTab.checked; anchors.bottom: parent.bottom; width: parent.width
                                            height: 2; color: Sv.SvAccent } }
                        }
                        SvTab { objectName: "TabIsik"; text: "Işık" }
                        SvTab { objectName: "TabMaske"; text: "Maske" }
                        SvTab { objectName: "TabRotus"; text: "Rötuş" }
                        SvTab { objectName: "TabKilavuz"; text: "Kılavuz" }
                    }
                    StackLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        currentIndex: tabs.currentIndex

                        // 0: compliance list, failing rows first.
                        ScrollView {
                            objectName: "ComplianceScroll"
                            clip: true
                            contentWidth: availableWidth
                            // The margins count in the height; a bar shows when it does not fit.
                            contentHeight: tabContent1.implicitHeight + 24
                            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                            Column {
                                id: tabContent1
                                x: 12; y: 12
                                width: parent.width - 24
                                spacing: 2
                                SvText { classes: "lbl"; text: "Uyum denetimi · NVİ / ICAO"; bottomPadding: 6 }
                                Repeater {
                                    model: view.review.Items
                                    delegate: RowLayout {
                                        required property var modelData
                                        width: parent.width
                                        spacing: 0
                                        Text { text: modelData.Icon; color: modelData.Brush; font.weight: Font.Bold
                                               Layout.preferredWidth: 22; Layout.alignment: Qt.AlignTop; Layout.topMargin: 4
                                               font.pixelSize: 14 }
                                        ColumnLayout {
                                            spacing: 1
                                            Layout.fillWidth: true
                                            Layout.topMargin: 4
                                            Layout.bottomMargin: 4
                                            SvText { text: modelData.Title; font.pixelSize: 13; font.weight: Font.Medium
                                                     Layout.fillWidth: true; wrapMode: Text.Wrap }
                                            SvText { objectName: "CheckDetail"; classes: "cap"; text: modelData.Detail; wrapMode: Text.Wrap
                                                     Layout.fillWidth: true }
                                        }
                                    }
                                }
                            }
                        }

                        // 1: light.
                        ScrollView {
                            clip: true
                            contentWidth: availableWidth
                            // The margins count in the height; a bar shows when it does not fit.
                            contentHeight: tabContent2.implicitHeight + 24
                            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                            ColumnLayout {
                                id: tabContent2
                                x: 12; y: 12
                                width: parent.width - 24
                                spacing: 10
                                SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                                         text: "Otomatik beyaz dengesi ve pozlamaya göre göreli; 0 = otomatik sonuç." }
                                LabelledSlider { label: "Sıcaklık"; valueText: view.review.TemperatureText; from: -1; to: 1
                                                 stepSize: 0.05; bound: view.review.Temperature; onMoved: (v) => view.review.Temperature = v }
                                LabelledSlider { label: "Ton (yeşil–macenta)"; valueText: view.review.TintText; from: -1; to: 1
                                                 stepSize: 0.05; bound: view.review.Tint; onMoved: (v) => view.review.Tint = v }
                                LabelledSlider { label: "Pozlama"; valueText: view.review.ExposureText; from: -1.5; to: 1.5
                                                 stepSize: 0.05; bound: view.review.Exposure; onMoved: (v) => view.review.Exposure = v }
                                LabelledSlider { label: "Kontrast"; valueText: view.review.ContrastText; from: -0.5; to: 0.5
                                                 stepSize: 0.02; bound: view.review.Contrast; onMoved: (v) => view.review.Contrast = v }
                                SvCheck {
                                    id: look
                                    objectName: "Look"
                                    // The text places the indicator at the left; the content shows it.
                                    text: "Stüdyo görünümü"
                                    padding: 0
                                    checked: view.review.Look
                                    onToggled: view.review.Look = checked
                                    Layout.fillWidth: true
                                    contentItem: Column {
                                        leftPadding: look.indicator.width + look.spacing
                                        spacing: 1
                                        SvText { text: "Stüdyo görünümü"; font.weight: Font.DemiBold }
                                        SvText { classes: "cap"; wrapMode: Text.Wrap; width: look.width - look.indicator.width - look.spacing
                                                 text: "Yumuşak S-eğrisi, saç/giyside yerel kontrast, ciltte gölge doldurma" }
                                    }
                                }
                                LabelledSlider { label: "Göz/kaş/dudak netleştirme"; valueText: view.review.SharpenText; from: 0
                                                 to: view.review.SharpenMax; stepSize: 0.05; bound: view.review.Sharpen
                                                 onMoved: (v) => view.review.Sharpen = v }
                            }
                        }

                        // 2: mask brush.
                        Item {
                            ColumnLayout {
                                x: 12; y: 12
                                width: parent.width - 24
                                spacing: 10
                                SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                                         text: "Soldaki ana kopyada sürükleyin. Sakla: zemine karışan yeri siler; Göster: kesilen saçı/omzu geri getirir. Kenar yumuşak, her vuruş geri alınabilir." }
                                Row {
                                    spacing: 12
                                    RadioButton { objectName: "BrushRemove"; text: "Sakla (sil)"; checked: !view.review.BrushAdd
                                                  onToggled: if (checked) view.review.BrushAdd = false }
                                    RadioButton { objectName: "BrushAddButton"; text: "Göster (ekle)"; checked: view.review.BrushAdd
                                                  onToggled: if (checked) view.review.BrushAdd = true }
                                }
                                LabelledSlider { objectName: "BrushSize"; label: "Boyut  [ ]"; valueText: view.review.BrushText
                                                 from: 4; to: 160; bound: view.review.BrushRadius
                                                 onMoved: (v) => view.review.BrushRadius = v }
                                LabelledSlider { label: "Kenar yumuşaklığı"; valueText: ""; from: 0; to: 60
                                                 bound: view.review.BrushFeather; onMoved: (v) => view.review.BrushFeather = v }
                                SvText { classes: "cap"; text: view.review.StrokeCount + " vuruş" }
                            }
                        }

                        // 3: retouch.
                        ScrollView {
                            clip: true
                            contentWidth: availableWidth
                            // The margins count in the height; a bar shows when it does not fit.
                            contentHeight: tabContent3.implicitHeight + 24
                            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                            ColumnLayout {
                                id: tabContent3
                                x: 12; y: 12
                                width: parent.width - 24
                                spacing: 10
                                SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true; text: view.review.RetouchNote }
                                SvButton {
                                    objectName: "SpotToggle"
                                    classes: view.review.SpotMode ? "on" : ""
                                    text: "Leke giderme (karede tıkla)"
                                    checkable: true
                                    checked: view.review.SpotMode
                                    onToggled: view.review.SpotMode = checked
                                }
                                SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                                         text: view.review.SpotCount + " leke · ben ve iz kimlik özelliğidir, giderilmez" }
                                LabelledSlider { label: "Cilt yumuşatma"; valueText: view.review.SkinText; from: 0
                                                 to: view.review.SkinSmoothMax; stepSize: 0.01; bound: view.review.SkinSmooth
                                                 onMoved: (v) => view.review.SkinSmooth = v }
                                SvBox {
                                    classes: "panel"
                                    visible: view.review.ShowExpression
                                    Layout.fillWidth: true
                                    leftPadding: 10; rightPadding: 10; topPadding: 8; bottomPadding: 8
                                    Column {
                                        width: parent.width
                                        spacing: 4
                                        SvText { text: "İfade (yalnız serbest ürünler)"; font.weight: Font.DemiBold }
                                        SvText { classes: "cap"; wrapMode: Text.Wrap; width: parent.width
                                                 text: "Göz açma / tebessüm yumuşatma sonraki dilimde; biyometrik ürünlerde bu bölüm hiç görünmez." }
                                    }
                                }
                            }
                        }

                        // 4: guides.
                        Item {
                            ColumnLayout {
                                x: 12; y: 12
                                width: parent.width - 24
                                spacing: 10
                                SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.fillWidth: true
                                         text: "Soldaki ana kopyada Tepe ve Çene çizgilerini sürükleyin (saç kabarıklığı, başörtüsü, sakal). Kırpım baş yüksekliğine göre yeniden yapılır." }
                                SvText { text: view.review.HeadText; font.weight: Font.DemiBold; wrapMode: Text.Wrap; Layout.fillWidth: true }
                                SvButton { text: "Otomatik kılavuza dön"; onClicked: view.run(vm.ResetGuidesCommand) }
                            }
                        }
                    }
                }
            }
        }

        // Bottom bar.
        SvBox {
            classes: "bar"
            lineTop: 1
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            RowLayout {
                anchors.fill: parent
                anchors { leftMargin: 16; rightMargin: 16 }
                spacing: 8
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    // Takes the spare width; the texts keep their own caps.
                    Layout.maximumWidth: Number.POSITIVE_INFINITY
                    SvText { classes: "cap"; text: view.review.HistoryText; elide: Text.ElideRight
                             Layout.maximumWidth: 760; Layout.fillWidth: true }
                    SvText { classes: "cap"; wrapMode: Text.Wrap; Layout.maximumWidth: 760; Layout.fillWidth: true
                             text: "Biyometrik üründe gölge yazılımla giderilmez; sarı uyarı operatör kararına bırakılır. Çıktıda yüz özelliği sentezi yapılmaz." }
                }
                SvButton { objectName: "ReviewBack"; text: "Geri"; keyHint: "Esc"; onClicked: view.run(vm.BackCommand) }
                SvButton { objectName: "ReviewNext"; classes: "primary"; text: "Baskıya geç"; keyHint: "Enter"
                           enabled: view.review.PrintAllowed; onClicked: view.run(vm.NextCommand) }
            }
        }
    }
}
