import QtQuick
import QtQuick.Controls.Basic

// Border of the style sheet: the box classes panel, bar, kbd, gate (with
// green, yellow, red, grey), card (with sel, selTint), chip (with sel) and
// stepn. Holds one child; its size follows the child plus the padding.
Pane {
    id: b
    property string classes: ""
    readonly property var classList: classes.split(" ").filter(c => c.length > 0)
    function has(c) { return classList.indexOf(c) >= 0 }

    // A kbd badge inside a primary button turns translucent white.
    readonly property bool inPrimary: {
        for (let p = parent; p; p = p.parent)
            if (p.svButton === true) return p.has("primary")
        return false
    }
    // Set per bar by the views: left, top, right, bottom line of a bar.
    property real lineLeft: 0
    property real lineTop: 0
    property real lineRight: 0
    property real lineBottom: 0
    property color fill: has("gate") ? (has("green") ? Sv.SvGreenTint : has("yellow") ? Sv.SvYellowTint
                                        : has("red") ? Sv.SvRedTint : has("grey") ? Sv.SvSurface2 : "transparent")
        : has("kbd") ? (inPrimary ? "#33FFFFFF" : Sv.SvSurface2)
        : has("chip") ? (has("sel") ? Sv.SvAccentTint : Sv.SvSurface)
        : has("card") ? (has("selTint") ? Sv.SvAccentTint : Sv.SvSurface)
        : (has("panel") || has("bar")) ? Sv.SvSurface
        : "transparent"
    property color line: has("gate") ? (has("green") ? Sv.SvGreen : has("yellow") ? Sv.SvYellow
                                        : has("red") ? Sv.SvRed : has("grey") ? Sv.SvBorder : "transparent")
        : has("kbd") ? (inPrimary ? "#55FFFFFF" : Sv.SvBorder)
        : (has("chip") || has("card")) && has("sel") ? Sv.SvAccent
        : Sv.SvBorder
    property real lineWidth: has("card") && has("sel") ? 2 : has("stepn") ? 1.5
        : (has("panel") || has("kbd") || has("gate") || has("card") || has("chip")) ? 1 : 0
    property real radius: has("gate") || has("chip") ? height / 2 : has("stepn") ? 11
        : has("kbd") ? 4 : (has("panel") || has("card")) ? 8 : 0

    // The classes' own padding; others take the padding given (none by default).
    padding: 0
    horizontalPadding: has("kbd") ? 5 : has("gate") ? 8 : has("chip") ? 10 : padding
    verticalPadding: has("gate") ? 1 : has("chip") ? 3 : has("kbd") ? 0 : padding
    implicitWidth: has("stepn") ? 22 : Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: has("stepn") ? 22 : Math.max(has("kbd") ? 18 : has("gate") ? 20 : 0,
                                                 implicitContentHeight + topPadding + bottomPadding)

    // The child's text finds its box through this.
    contentItem: Item {
        readonly property Item svBoxOwner: b
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            visible: !b.has("bar")
            color: b.fill
            radius: b.radius
            border.width: b.lineWidth
            border.color: b.line
        }
        // A bar draws its own one-pixel lines.
        Rectangle { visible: b.has("bar"); anchors.fill: parent; color: b.fill }
        Rectangle { visible: b.has("bar") && b.lineTop > 0; color: b.line; height: b.lineTop
                    anchors { left: parent.left; right: parent.right; top: parent.top } }
        Rectangle { visible: b.has("bar") && b.lineBottom > 0; color: b.line; height: b.lineBottom
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
        Rectangle { visible: b.has("bar") && b.lineLeft > 0; color: b.line; width: b.lineLeft
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom } }
        Rectangle { visible: b.has("bar") && b.lineRight > 0; color: b.line; width: b.lineRight
                    anchors { right: parent.right; top: parent.top; bottom: parent.bottom } }
    }
}
