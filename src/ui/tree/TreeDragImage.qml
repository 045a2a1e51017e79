import QtQuick
import Kelvra

// The card that follows the pointer while rows are dragged: the row's name, or "3 items". It keeps
// the offset at which the pointer grabbed the row, and its top-left corner is what the rows judge the
// drop position by.
Rectangle {
    id: image

    required property Item container
    required property TreeDragDrop dragDrop

    readonly property point local: container.mapFromItem(null, dragDrop.position.x, dragDrop.position.y)

    objectName: "dragImage"
    visible: dragDrop.dragging
    x: local.x - dragDrop.hotSpot.x
    y: local.y - dragDrop.hotSpot.y
    z: 10
    width: label.implicitWidth + 24
    height: 32
    radius: 4
    opacity: 0.7
    color: Theme.cardColor
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.12)
    Drag.active: dragDrop.dragging
    Drag.hotSpot: dragDrop.hotSpot

    Text {
        id: label

        objectName: "dragImageText"
        anchors.centerIn: parent
        text: image.dragDrop.dragText
        font: Theme.bodySmall
        color: Theme.onSurface
    }

    Connections {
        target: image.dragDrop

        function onReleaseRequested() {
            image.Drag.drop()
        }
    }
}
