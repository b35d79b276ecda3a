import QtQuick

// TextBlock of the style sheet: the text classes cap, lbl, h, title and num,
// and the rules for a text directly inside a kbd or gate box.
Text {
    id: t
    property string classes: ""
    readonly property var classList: classes.split(" ").filter(c => c.length > 0)
    function has(c) { return classList.indexOf(c) >= 0 }

    // The box this text is the direct child of, if it is one of ours.
    readonly property Item box: parent && parent.svBoxOwner ? parent.svBoxOwner : null
    readonly property bool inKbd: box !== null && box.has("kbd")
    readonly property bool inGate: box !== null && box.has("gate")
    readonly property string gateLevel: !inGate ? ""
        : box.has("green") ? "green" : box.has("yellow") ? "yellow"
        : box.has("red") ? "red" : box.has("grey") ? "grey" : ""

    font.pixelSize: inKbd ? 11 : inGate ? 12
        : has("title") ? 20 : has("h") ? 16 : (has("cap") || has("lbl")) ? 12 : 14
    font.weight: (inKbd || inGate || has("title") || has("h") || has("lbl")) ? Font.DemiBold : Font.Normal
    // A text that may carry file names ("file") is drawn as written: the
    // face's contextual forms would turn the "x" of "13x18" into "×".
    font.preferShaping: !has("file")
    // No font-feature switch in this Qt: a face whose figures are tabular.
    font.family: has("num") ? "DejaVu Sans" : Qt.application.font.family
    lineHeightMode: has("cap") && !inKbd && !inGate ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: has("cap") && !inKbd && !inGate ? 16 : 1.0
    anchors.verticalCenter: box !== null ? parent.verticalCenter : undefined
    anchors.horizontalCenter: box !== null && box.has("stepn") ? parent.horizontalCenter : undefined
    color: inKbd ? (box.inPrimary ? Sv.SvOnAccent : Sv.SvInkMuted)
        : gateLevel === "green" ? Sv.SvGreen
        : gateLevel === "yellow" ? Sv.SvYellow
        : gateLevel === "red" ? Sv.SvRed
        : gateLevel === "grey" ? Sv.SvInkMuted
        : (has("cap") || has("lbl")) ? Sv.SvInkMuted
        : Sv.SvInk
}
