import QtQuick
import QtQuick.Controls
import Kelvra

// The sidebar's one compact button: an 18-pixel icon, faint until the pointer is over it, with its
// label as tooltip.
ToolButton {
    id: root

    property string iconName
    property string label

    text: label
    display: AbstractButton.IconOnly
    padding: 0
    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    // Reachable with Tab, but a click leaves the keyboard focus where it was.
    focusPolicy: Qt.TabFocus
    opacity: hovered ? 1.0 : 0.4

    Accessible.role: Accessible.Button
    Accessible.name: label

    // Its own tooltip in the theme's inverse colours: the shared one takes the window's text colour,
    // dark on dark grey in the light theme.
    ToolTip {
        id: tip

        objectName: root.objectName + "ToolTip"
        text: root.label
        visible: root.hovered && root.label !== ""

        contentItem: Text {
            text: tip.text
            font: Theme.bodySmall
            color: Theme.onInverseSurface
        }

        background: Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
    }

    contentItem: IconGlyph {
        name: root.iconName
        size: 18
        color: Theme.onSurface
    }

    background: Rectangle {
        implicitWidth: 28
        implicitHeight: 28
        radius: 14
        color: Theme.onSurface
        opacity: root.down ? 0.12 : 0
    }
}
