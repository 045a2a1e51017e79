import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// Sign-in and sync: the icon follows the sign-in and sync state; a click opens the account dialog,
// the conflict dialog or the sync menu. The conflict dialog also opens by itself when a first sync
// needs the user's choice.
HoverOpacityButton {
    id: root

    required property DialogHost dialogs
    readonly property SyncButtonModel model: buttonModel

    objectName: "syncButton"
    iconName: buttonModel.icon
    label: buttonModel.tooltip
    onClicked: buttonModel.click()

    SyncButtonModel {
        id: buttonModel

        providers: AppProviders
        onAuthDialogRequested: root.dialogs.showAuthDialog()
        onMenuRequested: syncMenu.open()
        onConflictDialogRequested: automatic => {
            root.dialogs.showSyncConflictDialog(automatic ? () => buttonModel.conflictDialogClosed() : null)
        }
    }

    // Anchored under the button, opening downwards.
    Menu {
        id: syncMenu

        objectName: "syncMenu"
        x: 0
        y: root.height
        Material.background: Theme.popupMenuBackground

        MenuItem {
            objectName: "syncMenuUser"
            text: buttonModel.menuUserLine
            enabled: false
            font.weight: Font.DemiBold
        }

        MenuSeparator {}

        MenuItem {
            objectName: "syncMenuSyncNow"
            text: "Sync now"
            onTriggered: buttonModel.chooseMenuEntry("sync_now")
        }

        MenuItem {
            objectName: "syncMenuSyncLog"
            visible: buttonModel.menuHasSyncLog
            height: visible ? implicitHeight : 0
            text: buttonModel.menuSyncLogText
            onTriggered: buttonModel.chooseMenuEntry("sync_log")
        }

        MenuSeparator {}

        MenuItem {
            objectName: "syncMenuSignOut"
            text: "Sign out"
            onTriggered: buttonModel.chooseMenuEntry("logout")
        }
    }
}
