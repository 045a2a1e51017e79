import QtQuick
import Kelvra

// The open tabs of all workspaces, grouped by workspace: a horizontal strip above the content or a
// vertical column beside it. Each form follows the store only while it is shown, and reads the
// collapsed workspaces from the settings each time it appears.
Item {
    id: root

    property bool vertical: false

    // The orientation toggle was clicked; the home screen decides what follows.
    signal toggleOrientation()

    objectName: "appTabBar"
    implicitWidth: vertical ? 220 : 0
    implicitHeight: vertical ? 0 : 36

    HorizontalTabBar {
        anchors.fill: parent
        visible: !root.vertical
        onToggleOrientation: root.toggleOrientation()
    }

    VerticalTabBar {
        anchors.fill: parent
        visible: root.vertical
        onToggleOrientation: root.toggleOrientation()
    }
}
