import QtQuick
import Kelvra

// One open tab in the horizontal strip, at most 180 pixels wide: the pin of a pinned tab, the
// favicon, the title (italic for the preview), and the close icon while the pointer is over a tab
// that is not pinned. The active chip stands out on the card colour under a line in its workspace's
// colour.
Item {
    id: root

    property string title
    property string iconUrl
    property color workspaceColor
    property bool pinned
    property bool preview
    property bool active
    // Kept by the model per item, so that it survives redraws.
    property bool hovered

    // A primary click.
    signal clicked()
    // The middle button, or the close icon.
    signal closeRequested()
    signal pointerInside(bool inside)

    readonly property real maxWidth: 180
    readonly property real padding: 10
    readonly property bool showClose: hovered && !pinned
    readonly property real fixedWidth: 2 * padding + (pinned ? pin.width + content.spacing : 0)
                                       + (iconUrl !== "" ? favicon.width + content.spacing : 0)
                                       + (showClose ? closeButton.width + content.spacing : 0) + 1

    objectName: "tabChip"
    implicitWidth: fixedWidth + Math.min(titleText.implicitWidth, maxWidth - fixedWidth)
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.selected: active

    Rectangle {
        anchors.fill: parent
        color: root.active ? Theme.cardColor : "transparent"
    }

    Rectangle {
        width: parent.width
        height: 2
        color: root.active ? root.workspaceColor : "transparent"
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.dividerColor
    }

    MouseArea {
        id: area

        objectName: "tabChipArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.MiddleButton
        onPressed: mouse => {
            if (mouse.button === Qt.MiddleButton)
                root.closeRequested()
        }
        onClicked: mouse => {
            if (mouse.button === Qt.LeftButton)
                root.clicked()
        }
        onContainsMouseChanged: root.pointerInside(containsMouse)

        // Inside the area, so that the pointer over the close icon still counts as over the chip.
        Row {
            id: content

            anchors.left: parent.left
            anchors.leftMargin: root.padding
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            IconGlyph {
                id: pin

                anchors.verticalCenter: parent.verticalCenter
                visible: root.pinned
                name: "push_pin"
                size: 12
                color: root.workspaceColor
            }

            TabFavicon {
                id: favicon

                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconUrl !== ""
                source: root.iconUrl
                size: 14
            }

            Text {
                id: titleText

                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.maxWidth - root.fixedWidth)
                text: root.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.bodySmall.family
                font.pixelSize: Theme.bodySmall.pixelSize
                font.weight: Theme.bodySmall.weight
                font.letterSpacing: Theme.bodySmall.letterSpacing
                font.italic: root.preview
                color: root.preview ? Theme.previewText : Theme.onSurface
            }

            TabCloseButton {
                id: closeButton

                anchors.verticalCenter: parent.verticalCenter
                visible: root.showClose
                tabTitle: root.title
                onClicked: root.closeRequested()
            }
        }
    }
}
