import QtQuick
import Kelvra

// One open tab in the vertical column, 32 pixels high and indented under its workspace: the pin of a
// pinned tab, the favicon or the globe, the title (italic for the preview), and the close icon while
// the pointer is over a tab that is not pinned. The whole row takes clicks.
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

    signal clicked()
    signal closeRequested()
    signal pointerInside(bool inside)

    objectName: "verticalTabRow"
    implicitHeight: 32
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.selected: active

    Rectangle {
        anchors.fill: parent
        color: root.active ? Theme.selectedBackground : root.hovered ? Theme.hoverBackground : "transparent"
    }

    Rectangle {
        width: 2
        height: parent.height
        visible: root.active
        color: root.workspaceColor
    }

    MouseArea {
        objectName: "verticalTabRowArea"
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

        IconGlyph {
            id: pin

            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            visible: root.pinned
            name: "push_pin"
            size: 14
            color: root.workspaceColor
        }

        TabFavicon {
            id: favicon

            anchors.left: root.pinned ? pin.right : parent.left
            anchors.leftMargin: root.pinned ? 6 : 24
            anchors.verticalCenter: parent.verticalCenter
            source: root.iconUrl
            size: 16
        }

        Text {
            anchors.left: favicon.right
            anchors.leftMargin: 8
            anchors.right: closeButton.visible ? closeButton.left : parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize
            font.weight: Font.Normal
            font.letterSpacing: Theme.bodyMedium.letterSpacing
            font.italic: root.preview
            color: root.preview ? Theme.previewText : Theme.onSurface
        }

        TabCloseButton {
            id: closeButton

            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: root.hovered && !root.pinned
            tabTitle: root.title
            onClicked: root.closeRequested()
        }
    }
}
