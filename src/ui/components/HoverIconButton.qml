import QtQuick
import Kelvra

// A small icon button: faint at rest, fully opaque under the pointer.
Item {
    id: root

    property string icon
    property real iconSize: 18
    property color color: Theme.textMuted
    property real restOpacity: 0.6
    readonly property bool hovered: mouseArea.containsMouse

    signal clicked()

    objectName: "hoverIconButton"
    implicitWidth: iconSize + 8
    implicitHeight: iconSize + 8
    opacity: !enabled ? 0.38 : hovered ? 1.0 : restOpacity

    Behavior on opacity {
        NumberAnimation { duration: 100 }
    }

    IconGlyph {
        anchors.centerIn: parent
        name: root.icon
        size: root.iconSize
        color: root.color
    }

    MouseArea {
        id: mouseArea

        objectName: root.objectName + "MouseArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
