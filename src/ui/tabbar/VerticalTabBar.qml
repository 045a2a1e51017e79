pragma ComponentBehavior: Bound

import QtQuick
import Kelvra

// The column beside the content: a header with the orientation toggle and "Open Tabs", then each
// workspace's header followed by its tabs unless it is collapsed, or "No open tabs".
Rectangle {
    id: root

    signal toggleOrientation()

    objectName: "verticalTabBar"
    color: Theme.windowBackground

    TabBarModel {
        id: tabModel

        providers: root.visible ? AppProviders : null
    }

    Item {
        id: header

        width: parent.width
        height: 36

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 2
            anchors.verticalCenter: parent.verticalCenter

            TabOrientationToggle {
                anchors.verticalCenter: parent.verticalCenter
                vertical: true
                onClicked: root.toggleOrientation()
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Open Tabs"
                font.family: Theme.labelSmall.family
                font.pixelSize: Theme.labelSmall.pixelSize
                font.weight: Font.DemiBold
                font.letterSpacing: 0.5
                color: Theme.onSurface
            }
        }

        Divider {
            anchors.bottom: parent.bottom
            width: parent.width
        }
    }

    Text {
        objectName: "noOpenTabs"
        anchors.centerIn: list
        visible: tabModel.empty
        text: "No open tabs"
        font: Theme.bodySmall
        color: Theme.textSecondary
    }

    ListView {
        id: list

        objectName: "verticalTabList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        visible: !tabModel.empty
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        reuseItems: true
        model: tabModel

        delegate: Item {
            id: entry

            required property int kind
            required property real workspaceId
            required property string workspaceName
            required property color workspaceColor
            required property bool collapsed
            required property int tabCount
            required property real itemId
            required property string title
            required property string iconUrl
            required property bool pinned
            required property bool preview
            required property bool active
            required property bool hovered

            readonly property bool isTab: kind === TabBarModel.Tab

            // The list only culls a delegate it puts aside for reuse, which would leave a closed tab in
            // the accessibility tree for screen readers to find.
            ListView.onPooled: visible = false
            ListView.onReused: visible = true

            width: list.width
            height: 32

            VerticalTabWorkspaceHeader {
                anchors.fill: parent
                visible: !entry.isTab
                name: entry.workspaceName
                workspaceColor: entry.workspaceColor
                collapsed: entry.collapsed
                tabCount: entry.tabCount
                onClicked: tabModel.toggleCollapsed(entry.workspaceId)
            }

            VerticalTabRow {
                anchors.fill: parent
                visible: entry.isTab
                title: entry.title
                iconUrl: entry.iconUrl
                workspaceColor: entry.workspaceColor
                pinned: entry.pinned
                preview: entry.preview
                active: entry.active
                hovered: entry.hovered
                onClicked: tabModel.click(entry.itemId)
                onCloseRequested: tabModel.closeTab(entry.itemId)
                onPointerInside: inside => tabModel.setHovered(entry.itemId, inside)
            }
        }
    }
}
