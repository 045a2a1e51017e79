pragma ComponentBehavior: Bound

import QtQuick
import Kelvra

// The 36-pixel strip: the orientation toggle, then each workspace's header followed by its tabs
// unless it is collapsed, scrolling sideways.
Rectangle {
    id: root

    signal toggleOrientation()

    objectName: "horizontalTabBar"
    implicitHeight: 36
    color: Theme.windowBackground

    TabBarModel {
        id: tabModel

        providers: root.visible ? AppProviders : null
    }

    ListView {
        id: strip

        objectName: "tabStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bottomBorder.top
        orientation: ListView.Horizontal
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        reuseItems: true
        model: tabModel
        leftMargin: toggle.width
        Component.onCompleted: positionViewAtBeginning()

        // A sideways list ignores the usual vertical wheel; here either wheel scrolls the strip.
        WheelHandler {
            onWheel: event => {
                const delta = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x;
                const first = strip.originX - strip.leftMargin;
                const last = Math.max(first, strip.originX + strip.contentWidth + strip.rightMargin - strip.width);
                strip.contentX = Math.min(last, Math.max(first, strip.contentX - delta));
            }
        }

        // In the margin before the first row, so that it scrolls with the row. (A header would be a
        // component of its own, which this version cannot create from a bound file.)
        TabOrientationToggle {
            id: toggle

            parent: strip.contentItem
            x: strip.originX - width
            height: strip.height
            vertical: false
            onClicked: root.toggleOrientation()
        }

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

            width: isTab ? chip.implicitWidth : header.implicitWidth
            height: strip.height

            TabWorkspaceHeader {
                id: header

                anchors.fill: parent
                visible: !entry.isTab
                name: entry.workspaceName
                workspaceColor: entry.workspaceColor
                collapsed: entry.collapsed
                tabCount: entry.tabCount
                onClicked: tabModel.toggleCollapsed(entry.workspaceId)
            }

            TabChip {
                id: chip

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

    Divider {
        id: bottomBorder

        anchors.bottom: parent.bottom
        width: parent.width
    }
}
