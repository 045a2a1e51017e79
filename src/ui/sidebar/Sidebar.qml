import QtQuick
import QtQuick.Layouts
import Kelvra

// The left-hand panel: the header with the global buttons, the workspace tree, and the extension's
// connection status.
Rectangle {
    id: root

    required property DialogHost dialogs

    objectName: "sidebar"
    color: Theme.sidebarBackground

    function addWorkspace() {
        tree.startAddWorkspace()
    }

    SidebarModel {
        id: sidebarModel

        providers: AppProviders
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            spacing: 2

            Text {
                text: "Workspaces"
                font.family: Theme.titleSmall.family
                font.pixelSize: Theme.titleSmall.pixelSize
                font.weight: Font.DemiBold
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Item {
                Layout.fillWidth: true
            }

            HoverOpacityButton {
                objectName: "addWorkspaceButton"
                iconName: "add"
                label: "Add workspace"
                onClicked: root.addWorkspace()
            }

            SyncButton {
                dialogs: root.dialogs
            }

            HoverOpacityButton {
                objectName: "checkForUpdatesButton"
                iconName: "system_update_alt"
                label: "Check for updates"
                onClicked: root.dialogs.showUpdateDialog()
            }

            ThemeToggleButton {
                model: sidebarModel
            }
        }

        Divider {
            Layout.fillWidth: true
        }

        WorkspaceTree {
            id: tree

            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Divider {
            Layout.fillWidth: true
        }

        ConnectionStatus {
            Layout.fillWidth: true
            model: sidebarModel
        }
    }
}
