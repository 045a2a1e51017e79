import QtQuick
import Kelvra

// A 4-pixel strip that resizes the panel on its left: it reports the pointer's horizontal movement
// since the previous update, and the end of the drag.
Rectangle {
    id: root

    property string label

    signal dragged(real dx)
    signal dragEnded()

    implicitWidth: 4
    color: Theme.dividerColor

    Accessible.role: Accessible.Separator
    Accessible.name: label

    MouseArea {
        id: area

        objectName: root.objectName + "MouseArea"
        anchors.fill: parent
        cursorShape: Qt.SplitHCursor
        preventStealing: true

        // In scene coordinates, since the strip itself moves with the width it changes.
        property real lastX: 0

        onPressed: mouse => area.lastX = area.mapToItem(null, mouse.x, 0).x
        onPositionChanged: mouse => {
            const x = area.mapToItem(null, mouse.x, 0).x
            const dx = x - area.lastX
            area.lastX = x
            if (dx !== 0)
                root.dragged(dx)
        }
        onReleased: root.dragEnded()
        onCanceled: root.dragEnded()
    }
}
