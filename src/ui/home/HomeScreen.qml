import QtQuick
import QtQuick.Layouts
import Kelvra

// The one screen of the main window: the sidebar on the left, and on the right the tab bar, the
// content area and the version label.
Rectangle {
    id: root

    objectName: "homeScreen"
    color: Theme.windowBackground

    QtObject {
        id: _private

        readonly property real minSidebarWidth: 200
        readonly property real maxSidebarWidth: 500
        property real sidebarWidth: 280
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: sidebar

            objectName: "sidebar"
            Layout.preferredWidth: _private.sidebarWidth
            Layout.fillHeight: true
            color: Theme.sidebarBackground
        }

        Rectangle {
            objectName: "sidebarResizeHandle"
            Layout.preferredWidth: 4
            Layout.fillHeight: true
            color: Theme.dividerColor

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.SplitHCursor
                property real pressX: 0
                onPressed: mouse => pressX = mouse.x
                onPositionChanged: mouse => {
                    const width = _private.sidebarWidth + mouse.x - pressX
                    _private.sidebarWidth = Math.max(_private.minSidebarWidth,
                                                     Math.min(_private.maxSidebarWidth, width))
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                objectName: "contentArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Theme.windowBackground
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 24

                Text {
                    objectName: "versionLabel"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "v" + Qt.application.version
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                    font.weight: Font.ExtraLight
                    color: Theme.onSurface
                    opacity: 0.4
                }
            }
        }
    }
}
