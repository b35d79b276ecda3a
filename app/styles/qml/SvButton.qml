import QtQuick
import QtQuick.Controls.Basic

// Button of the style sheet, with the classes sm, quiet, on, primary and
// danger, and an optional key hint shown as a kbd badge (display only).
Button {
    id: btn
    property string classes: ""
    property string keyHint: ""
    // A closed padlock before the text, drawn rather than taken from a font.
    property bool lock: false
    readonly property bool svButton: true
    readonly property var classList: classes.split(" ").filter(c => c.length > 0)
    function has(c) { return classList.indexOf(c) >= 0 }
    readonly property bool primary: has("primary")
    // The hover look and the tooltips on every platform, offscreen too.
    hoverEnabled: true

    font.pixelSize: has("sm") ? 13 : 14
    font.weight: primary ? Font.DemiBold : Font.Medium
    leftPadding: primary ? 20 : has("sm") ? 10 : 14
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    implicitHeight: has("sm") ? 28 : Math.max(primary ? 44 : 32, implicitContentHeight)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding

    readonly property color ink: primary ? (enabled ? Sv.SvOnAccent : Sv.SvInkMuted)
        : has("danger") ? Sv.SvRed : Sv.SvInk

    contentItem: Row {
        spacing: btn.primary ? 8 : 6
        Item {
            objectName: "lock"
            visible: btn.lock
            width: 10
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                x: 1.5; y: 0; width: 7; height: 9; radius: 3.5
                color: "transparent"; border.width: 1.5; border.color: btn.ink
            }
            Rectangle {
                x: 0; y: 5; width: 10; height: 7; radius: 1.5
                color: btn.ink
            }
        }
        Text {
            text: btn.text
            font: btn.font
            color: btn.ink
            anchors.verticalCenter: parent.verticalCenter
        }
        SvKbd {
            visible: btn.keyHint.length > 0
            text: btn.keyHint
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        implicitHeight: btn.implicitHeight
        radius: 8
        border.width: 1
        color: btn.primary ? (!btn.enabled ? Sv.SvSurface2 : btn.hovered ? Sv.SvAccentHover : Sv.SvAccent)
            : btn.has("on") ? Sv.SvAccentTint
            : btn.has("quiet") ? (btn.hovered || btn.down ? Sv.SvSurface2 : "#00FFFFFF")
            : (btn.hovered || btn.down ? Sv.SvSurface2 : Sv.SvSurface)
        border.color: btn.primary ? (!btn.enabled ? Sv.SvBorder : btn.hovered ? Sv.SvAccentHover : Sv.SvAccent)
            : btn.has("on") ? Sv.SvAccent
            : btn.has("quiet") ? "#00FFFFFF"
            : Sv.SvBorder
        opacity: btn.enabled || btn.primary ? 1 : 0.55
    }
}
