import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Selvano.Controls
import "../styles"

// The Groups step of a family job: one row per person with the thumbnails of
// their frames, and the not-a-person row. A thumbnail dragged past 6 pixels
// (|dx| + |dy|) moves its frame to the row it is dropped on; a press without
// a drag marks it. Split, merge, not-a-person and all-one-person per row.
Item {
    id: view

    readonly property string defaultHint: "yüz benzerliği + çekim sırasına göre gruplandı · yanlışsa kareyi başka satıra sürükleyin, satırları birleştirin ya da bölün"

    // Drag state: the frame held, the press position in the view, dragging.
    property var held: null
    property real pressX: 0
    property real pressY: 0
    property bool dragging: false

    function run(command, parameter) { if (command) command.Execute(parameter) }

    // Every row: the person rows, then the not-a-person row.
    function rows() {
        const out = []
        for (let i = 0; i < personRepeater.count; ++i) {
            const r = personRepeater.itemAt(i)
            if (r) out.push(r)
        }
        out.push(notPersonRow)
        return out
    }
    function rowAt(x, y) {
        const all = rows()
        for (let i = 0; i < all.length; ++i) {
            const r = all[i]
            const p = r.mapToItem(view, 0, 0)
            if (x >= p.x && x <= p.x + r.width && y >= p.y && y <= p.y + r.height) return r
        }
        return null
    }

    function press(frame, p) {
        held = frame
        pressX = p.x
        pressY = p.y
        dragging = false
    }
    function move(p) {
        if (!held) return
        if (!dragging && Math.abs(p.x - pressX) + Math.abs(p.y - pressY) > 6) dragging = true
        if (!dragging) return
        const target = rowAt(p.x, p.y)
        const all = rows()
        for (let i = 0; i < all.length; ++i) all[i].drop = all[i] === target
        if (target && target.person)
            vm.DragHint = "Sürükleniyor: " + held.Name + " → "
                + (target.person.IsNoPersonRow ? "Kişi değil" : target.person.Label) + " satırına bırakın"
        else
            vm.DragHint = "Sürükleniyor: " + held.Name
    }
    function release(p) {
        if (!held) return
        const all = rows()
        for (let i = 0; i < all.length; ++i) all[i].drop = false
        const target = dragging ? rowAt(p.x, p.y) : null
        if (dragging) {
            if (target && target.person) vm.MoveFrame(held, target.person)
        } else {
            held.IsPicked = !held.IsPicked
        }
        vm.DragHint = defaultHint
        held = null
    }

    // A thumbnail's press, move and release, in the view's coordinates.
    component ThumbArea: MouseArea {
        required property var frame
        anchors.fill: parent
        preventStealing: true
        cursorShape: view.dragging ? Qt.DragMoveCursor : Qt.PointingHandCursor
        onPressed: (mouse) => view.press(frame, mapToItem(view, mouse.x, mouse.y))
        onPositionChanged: (mouse) => view.move(mapToItem(view, mouse.x, mouse.y))
        onReleased: (mouse) => view.release(mapToItem(view, mouse.x, mouse.y))
        onCanceled: view.release(Qt.point(-1, -1))
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SvBox {
            classes: "bar"
            lineBottom: 1
            Layout.fillWidth: true
            leftPadding: 16; rightPadding: 16; topPadding: 10; bottomPadding: 11
            RowLayout {
                width: parent.width
                spacing: 12
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    SvText { objectName: "GroupsTitle"; classes: "h"; text: vm.GroupsTitle }
                    SvText { objectName: "DragHint"; classes: "cap"; text: vm.DragHint; wrapMode: Text.Wrap; Layout.fillWidth: true }
                }
                SvButton { objectName: "AllOnePerson"; classes: "sm"; text: "Hepsi tek kişi"
                           Layout.alignment: Qt.AlignVCenter; onClicked: view.run(vm.AllOnePersonCommand) }
            }
        }

        ScrollView {
            id: scroll
            objectName: "GroupsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            // Rows out of sight must show that there are more.
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            Column {
                x: 16
                width: scroll.availableWidth - 32
                topPadding: 12
                bottomPadding: 12
                spacing: 10

                Repeater {
                    id: personRepeater
                    model: vm.Persons
                    delegate: PersonRow {}
                }

                SvBox {
                    id: notPersonRow
                    objectName: "NotPersonRow"
                    property var person: vm.NotPerson
                    property bool drop: false
                    classes: "panel row"
                    fill: Sv.SvSurface2
                    line: drop ? Sv.SvAccent : Sv.SvBorder
                    lineWidth: drop ? 2 : 1
                    width: parent.width
                    padding: 12
                    RowLayout {
                        width: parent.width
                        spacing: 12
                        ColumnLayout {
                            spacing: 4
                            Layout.preferredWidth: 190
                            Layout.maximumWidth: 190
                            Layout.alignment: Qt.AlignTop
                            SvText { classes: "h"; text: "Kişi değil" }
                            SvText { classes: "cap"; text: "test çekimi, boş fon, nesne — baskıya girmez"
                                     wrapMode: Text.Wrap; Layout.fillWidth: true }
                        }
                        Flow {
                            Layout.fillWidth: true
                            Repeater {
                                model: notPersonRow.person ? notPersonRow.person.Frames : null
                                delegate: Item {
                                    required property var modelData
                                    width: 80; height: 96
                                    Rectangle {
                                        objectName: "SmallThumb" + parent.modelData.Name
                                        width: 72; height: 88
                                        radius: 6
                                        color: Sv.SvSurface
                                        border.color: Sv.SvBorder
                                        border.width: 1
                                        Rectangle {
                                            anchors.fill: parent; anchors.margins: 1
                                            radius: 5; color: Sv.SvPhoto; clip: true
                                            Picture { objectName: "ThumbPicture"; anchors.fill: parent; crop: true; source: modelData.Thumb
                                                      faceBox: modelData.FaceBox }
                                        }
                                        ThumbArea { frame: modelData }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        SvBox {
            classes: "bar"
            lineTop: 1
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            RowLayout {
                anchors.fill: parent
                anchors { leftMargin: 16; rightMargin: 16 }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    SvText { text: "Kişi kişi: her biri için karşılaştır → paket → bas"; font.weight: Font.DemiBold }
                    SvText { classes: "cap"; elide: Text.ElideRight; Layout.fillWidth: true
                             text: "Tek fiş: aile iş numarası, alt işler -1 -2 -3. Kesikli sarı çerçeve = gruplama güveni düşük." }
                }
                SvButton { objectName: "GroupsNext"; classes: "primary"; text: "Kişi kişi ilerle"; keyHint: "Enter"
                           onClicked: view.run(vm.NextCommand) }
            }
        }
    }

    component PersonRow: SvBox {
        id: row
        required property var modelData
        readonly property var person: modelData
        property bool drop: false
        objectName: "PersonRow" + person.Index
        classes: "panel row"
        line: drop ? Sv.SvAccent : Sv.SvBorder
        lineWidth: drop ? 2 : 1
        width: parent ? parent.width : 0
        padding: 12
        RowLayout {
            width: parent.width
            spacing: 12
            ColumnLayout {
                spacing: 6
                Layout.preferredWidth: 190
                Layout.maximumWidth: 190
                Layout.alignment: Qt.AlignTop
                Row {
                    spacing: 8
                    Rectangle {
                        width: 26; height: 26; radius: 13
                        color: Sv.SvAccent
                        Text { anchors.centerIn: parent; text: row.person.Index; color: Sv.SvOnAccent; font.weight: Font.DemiBold
                               font.pixelSize: 13 }
                    }
                    SvText { classes: "h"; text: row.person.Label; anchors.verticalCenter: parent.verticalCenter }
                }
                TextField {
                    objectName: "PersonName"
                    Layout.fillWidth: true
                    placeholderText: "ad (isteğe bağlı)"
                    placeholderTextColor: Sv.SvInkMuted
                    font.pixelSize: 13
                    text: row.person.Name
                    onTextEdited: row.person.Name = text
                }
                SvText { classes: "cap"; text: row.person.Info; wrapMode: Text.Wrap; Layout.fillWidth: true }
            }
            Flow {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Repeater {
                    model: row.person.Frames
                    delegate: Item {
                        id: cell
                        required property var modelData
                        width: 100; height: thumb.height + 8
                        Rectangle {
                            id: thumb
                            objectName: "Thumb" + cell.modelData.Name
                            readonly property bool picked: cell.modelData.IsPicked
                            readonly property bool low: cell.modelData.LowConfidence
                            width: 92
                            height: 110 + caption.height + 2
                            radius: 6
                            color: picked ? Sv.SvAccentTint : Sv.SvSurface
                            border.color: picked ? Sv.SvAccent : low ? Sv.SvYellow : Sv.SvBorder
                            border.width: picked ? 2 : low ? 1.5 : 1
                            Rectangle {
                                id: photo
                                x: thumb.border.width; y: thumb.border.width
                                width: thumb.width - 2 * thumb.border.width
                                height: 110
                                color: Sv.SvPhoto
                                clip: true
                                Picture { objectName: "ThumbPicture"; anchors.fill: parent; crop: true; source: cell.modelData.Thumb
                                          faceBox: cell.modelData.FaceBox }
                            }
                            RowLayout {
                                id: caption
                                anchors { left: parent.left; right: parent.right; top: photo.bottom
                                          leftMargin: 6; rightMargin: 6; topMargin: 3 }
                                height: 18
                                SvText { classes: "cap"; font.pixelSize: 11; text: cell.modelData.Name; elide: Text.ElideRight
                                         Layout.fillWidth: true }
                                SvText { classes: "num"; font.pixelSize: 12; font.weight: Font.DemiBold
                                         text: cell.modelData.ScoreText; color: cell.modelData.ScoreBrush }
                            }
                            ThumbArea { frame: cell.modelData }
                        }
                    }
                }
            }
            Column {
                spacing: 6
                Layout.alignment: Qt.AlignTop
                SvButton { objectName: "Split"; classes: "sm"; text: "Böl…"; onClicked: view.run(vm.SplitPickedCommand, row.person) }
                SvButton { objectName: "MergeDown"; classes: "sm"; text: "Birleştir ↓"; onClicked: view.run(vm.MergeDownCommand, row.person) }
                SvButton { objectName: "MarkNotPerson"; classes: "sm quiet"; text: "Kişi değil"
                           onClicked: view.run(vm.MarkNotPersonCommand, row.person) }
            }
        }
    }
}
