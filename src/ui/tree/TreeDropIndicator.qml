import QtQuick
import Kelvra

// Where a drop on a row would land, drawn over the row's edges, unclipped: a frame for "inside", a
// line along the top for "before" or the bottom for "after", and the dashed outline of a hovered
// drop zone ("zone").
Item {
    id: indicator

    property string position

    Rectangle {
        visible: indicator.position === "inside"
        anchors.fill: parent
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 128 / 255)
    }

    Rectangle {
        visible: indicator.position === "before" || indicator.position === "after"
        x: 8
        y: indicator.position === "before" ? 0 : parent.height - 2
        width: parent.width - 16
        height: 2
        radius: 1
        color: Theme.primary
    }

    Loader {
        active: indicator.position === "zone"
        x: 12
        width: parent.width - 24
        height: parent.height
        sourceComponent: DashedOutline {
            strokeColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 160 / 255)
        }
    }
}
