import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Kelvra

// The sync log: a 200-pixel strip with its lines, oldest at the top. Each time the number of lines
// changes it jumps to the end once the frame is drawn, so the newest line shows even when the user
// had scrolled up.
Rectangle {
    id: root

    readonly property SyncLogNotifier log: AppProviders.syncLog

    objectName: "syncLogPanel"
    implicitHeight: 200
    color: Theme.cardColor

    QtObject {
        id: _private

        // A follow waits for the next drawn frame, when the new line has its place.
        property bool followPending: false

        function countChanged() {
            followPending = true
            const window = root.Window.window
            if (window)
                window.update()
        }
    }

    Connections {
        target: root.Window.window
        enabled: _private.followPending

        function onFrameSwapped() {
            _private.followPending = false
            if (root.visible && entries.visible)
                entries.positionViewAtEnd()
        }
    }

    Divider {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 8
            Layout.preferredHeight: 32
            spacing: 4

            Text {
                text: "Sync Log"
                font.family: Theme.labelSmall.family
                font.pixelSize: Theme.labelSmall.pixelSize
                font.weight: Font.DemiBold
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Item {
                Layout.fillWidth: true
            }

            ToolButton {
                id: closeButton

                objectName: "syncLogCloseButton"
                text: "Close log"
                display: AbstractButton.IconOnly
                padding: 0
                implicitWidth: 24
                implicitHeight: 24
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.text: text
                onClicked: if (root.log) root.log.stop()

                contentItem: IconGlyph {
                    name: "close"
                    size: 16
                    color: Theme.onSurface
                }

                background: Rectangle {
                    implicitWidth: 24
                    implicitHeight: 24
                    radius: 12
                    color: Theme.onSurface
                    opacity: closeButton.down ? 0.12 : closeButton.hovered ? 0.08 : 0
                }
            }
        }

        Divider {
            Layout.fillWidth: true
        }

        ListView {
            id: entries

            objectName: "syncLogEntries"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.log ? root.log.entries : null
            onCountChanged: _private.countChanged()
            Accessible.role: Accessible.List
            Accessible.name: "Sync log"
            ScrollBar.vertical: ScrollBar {}

            delegate: Text {
                required property string timeText
                required property string message
                required property bool isError

                objectName: "syncLogLine"
                width: ListView.view.width
                text: "[" + timeText + "] " + message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.monoFamily
                font.pixelSize: 12
                color: isError ? Theme.error : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.7)
                Accessible.role: Accessible.ListItem
                Accessible.name: text
            }
        }
    }
}
