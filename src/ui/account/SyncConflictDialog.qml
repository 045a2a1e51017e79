import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kelvra

// The first sync found data on this device and on the account: the user picks which side wins. There is
// no way out but a choice; a click outside does nothing.
Dialog {
    id: root

    readonly property SyncConflictModel model: conflictModel

    objectName: "syncConflictDialog"
    title: "Data Exists on Both Sides"
    modal: true
    closePolicy: Popup.NoAutoClose
    Material.background: Theme.dialogBackground

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.54)
    }

    // Reads the server status once, now.
    SyncConflictModel {
        id: conflictModel

        providers: AppProviders
        onCloseRequested: root.close()
    }

    // A layout works out its own implicit width, so the fixed one is set on a frame around it.
    Item {
        implicitWidth: 400
        implicitHeight: content.implicitHeight

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 16

            Text {
                Layout.fillWidth: true
                text: "Your account already has synced data on the server, and you also have local data. How would you like to proceed?"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurface
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: serverData.implicitHeight + 24
                radius: 8
                color: Theme.surfaceContainerHighest
                Accessible.role: Accessible.StaticText
                Accessible.name: "Server data: " + conflictModel.serverCounts

                Column {
                    id: serverData

                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 4

                    Text {
                        text: "Server data:"
                        font.family: Theme.labelMedium.family
                        font.pixelSize: Theme.labelMedium.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.onSurface
                    }

                    Text {
                        objectName: "syncConflictCounts"
                        width: parent.width
                        text: conflictModel.serverCounts
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.onSurface
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        implicitWidth: buttons.implicitWidth + 48

        Row {
            id: buttons

            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            spacing: 8

            DialogButton {
                objectName: "pullFromServerButton"
                kind: "outlined"
                iconName: "cloud_download"
                text: "Pull from server"
                onClicked: conflictModel.choose(SyncNotifier.PullFromServer)
            }

            DialogButton {
                objectName: "pushToServerButton"
                kind: "outlined"
                iconName: "cloud_upload"
                text: "Push to server"
                onClicked: conflictModel.choose(SyncNotifier.PushToServer)
            }

            DialogButton {
                objectName: "combineBothButton"
                kind: "filled"
                iconName: "merge"
                text: "Combine both"
                onClicked: conflictModel.choose(SyncNotifier.Combine)
            }
        }
    }
}
