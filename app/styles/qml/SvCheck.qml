import QtQuick
import QtQuick.Controls.Basic

// Check box in the theme's colours: a 16 box with a check mark drawn as a
// path (no font has to carry it), its text wrapping beside the box.
CheckBox {
    id: box
    font.pixelSize: 13
    padding: 0
    spacing: 8

    contentItem: Text {
        text: box.text
        font: box.font
        color: box.enabled ? Sv.SvInk : Sv.SvInkMuted
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        leftPadding: box.indicator.width + box.spacing
    }

    indicator: Rectangle {
        objectName: "CheckIndicator"
        implicitWidth: 16
        implicitHeight: 16
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        radius: 4
        color: !box.checked ? (box.enabled ? Sv.SvSurface : Sv.SvSurface2)
            : box.enabled ? Sv.SvAccent : Sv.SvInkMuted
        border.width: 1
        border.color: box.checked ? color : box.visualFocus || box.hovered ? Sv.SvAccent : Sv.SvInkMuted

        Canvas {
            id: mark
            anchors.fill: parent
            visible: box.checked
            readonly property color ink: Sv.SvOnAccent
            onInkChanged: requestPaint()
            onPaint: {
                const c = getContext("2d")
                c.reset()
                c.strokeStyle = ink
                c.lineWidth = 2
                c.lineCap = "round"
                c.lineJoin = "round"
                c.beginPath()
                c.moveTo(width * 0.25, height * 0.53)
                c.lineTo(width * 0.43, height * 0.71)
                c.lineTo(width * 0.76, height * 0.31)
                c.stroke()
            }
        }
    }
}
