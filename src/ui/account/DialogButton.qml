import QtQuick
import QtQuick.Controls
import Kelvra

// A dialog's action button in one of three looks: "filled" for the main action, "outlined", or
// "text"; with an optional leading icon, and while busy a small progress circle instead of the text.
Button {
    id: root

    property string kind: "text"
    property string iconName
    property bool busy: false

    implicitHeight: 40
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    font.family: Theme.labelLarge.family
    font.pixelSize: Theme.labelLarge.pixelSize
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    Accessible.role: Accessible.Button
    Accessible.name: text

    QtObject {
        id: _private

        readonly property bool filled: root.kind === "filled"
        readonly property color content: !root.enabled ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g,
                                                                  Theme.onSurface.b, 0.38)
                                                       : filled ? Theme.onPrimary : Theme.primary
    }

    // Busy, the text and icon give way to the progress circle.
    contentItem: Row {
        spacing: 8

        IconGlyph {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconName !== "" && !root.busy
            name: root.iconName
            size: 18
            color: _private.content
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.busy
            text: root.text
            font: root.font
            color: _private.content
        }

        ProgressCircle {
            objectName: root.objectName + "Progress"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.busy
            color: _private.content
        }
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: 20
        color: _private.filled ? (root.enabled ? Theme.primary : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g,
                                                                          Theme.onSurface.b, 0.12))
                               : "transparent"
        border.width: root.kind === "outlined" ? 1 : 0
        border.color: root.enabled ? Theme.outline : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g,
                                                             Theme.onSurface.b, 0.12)

        // The state layer: the content colour, faint under the pointer and stronger when pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: _private.content
            opacity: !root.enabled ? 0 : root.down ? 0.12 : root.hovered ? 0.08 : 0
        }
    }
}
