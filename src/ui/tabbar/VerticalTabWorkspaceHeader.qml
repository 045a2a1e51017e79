import QtQuick
import Kelvra

// A workspace's heading in the vertical column, 32 pixels high: the arrow, the workspaces icon, the
// name and, while collapsed, the number of its open tabs at the right end. A click anywhere on the
// row collapses or expands its tabs.
Item {
    id: root

    property string name
    property color workspaceColor
    property bool collapsed
    property int tabCount

    signal clicked()

    objectName: "verticalTabWorkspaceHeader"
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: name

    IconGlyph {
        id: arrow

        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        name: root.collapsed ? "chevron_right" : "expand_more"
        size: 16
        color: root.workspaceColor
    }

    IconGlyph {
        id: workspaceIcon

        anchors.left: arrow.right
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        name: "workspaces"
        size: 16
        color: root.workspaceColor
    }

    Text {
        anchors.left: workspaceIcon.right
        anchors.leftMargin: 8
        anchors.right: count.visible ? count.left : parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.name
        elide: Text.ElideRight
        maximumLineCount: 1
        font.family: Theme.bodyMedium.family
        font.pixelSize: Theme.bodyMedium.pixelSize
        font.weight: Font.DemiBold
        font.letterSpacing: Theme.bodyMedium.letterSpacing
        color: root.workspaceColor
    }

    Text {
        id: count

        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: root.collapsed
        text: "(" + root.tabCount + ")"
        font.family: Theme.fontFamily
        font.pixelSize: 10
        color: Qt.rgba(root.workspaceColor.r, root.workspaceColor.g, root.workspaceColor.b, 140 / 255)
    }

    MouseArea {
        objectName: "verticalTabWorkspaceHeaderArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
