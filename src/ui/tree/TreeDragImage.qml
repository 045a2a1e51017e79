import QtQuick
import Kelvra

// The card that follows the pointer while rows are dragged: the row's name, or "3 items". Its
// top-left corner is what the rows judge the drop position by.
Rectangle {
    id: image

    required property Item container
    required property TreeDragDrop dragDrop

    function begin(text: string, grabOffset: point) {
        label.text = text
        Drag.hotSpot = grabOffset
        Drag.active = true
    }

    function follow(scenePosition: point) {
        const p = container.mapFromItem(null, scenePosition.x, scenePosition.y)
        x = p.x - Drag.hotSpot.x
        y = p.y - Drag.hotSpot.y
    }

    function finish() {
        Drag.drop()
        Drag.active = false
        dragDrop.endDrag()
    }

    objectName: "dragImage"
    visible: Drag.active
    z: 10
    width: label.implicitWidth + 24
    height: 32
    radius: 4
    opacity: 0.7
    color: Theme.cardColor
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.12)

    Text {
        id: label

        objectName: "dragImageText"
        anchors.centerIn: parent
        font: Theme.bodySmall
        color: Theme.onSurface
    }
}
