import QtQuick
import Kelvra

// A workspace's heading in the horizontal strip, underlined in its colour: the arrow, the name and,
// while collapsed, the number of its open tabs. A click collapses or expands its tabs.
Item {
    id: root

    property string name
    property color workspaceColor
    property bool collapsed
    property int tabCount

    signal clicked()

    objectName: "tabWorkspaceHeader"
    implicitWidth: content.implicitWidth + 16
    Accessible.role: Accessible.Button
    Accessible.name: name

    Row {
        id: content

        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        IconGlyph {
            anchors.verticalCenter: parent.verticalCenter
            name: root.collapsed ? "chevron_right" : "expand_more"
            size: 14
            color: root.workspaceColor
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.name
            font.family: Theme.labelSmall.family
            font.pixelSize: Theme.labelSmall.pixelSize
            font.weight: Font.DemiBold
            font.letterSpacing: 0.5
            color: root.workspaceColor
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.collapsed
            text: "(" + root.tabCount + ")"
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Qt.rgba(root.workspaceColor.r, root.workspaceColor.g, root.workspaceColor.b, 140 / 255)
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 2
        color: root.workspaceColor
    }

    MouseArea {
        objectName: "tabWorkspaceHeaderArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
