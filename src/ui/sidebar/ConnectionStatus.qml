import QtQuick
import QtQuick.Layouts
import Kelvra

// Whether the browser extension is connected, and while it is, its three tab commands.
Item {
    id: root

    required property SidebarModel model

    objectName: "connectionStatus"
    implicitHeight: 40

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 8

        Rectangle {
            objectName: "connectionDot"
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: root.model.extensionConnected ? Theme.statusConnected : Theme.statusDisconnected
        }

        Text {
            objectName: "connectionText"
            text: root.model.extensionConnected ? "Extension connected" : "Extension disconnected"
            font: Theme.bodySmall
            color: Theme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            Layout.fillWidth: true
        }

        HoverOpacityButton {
            objectName: "syncTabsButton"
            visible: root.model.extensionConnected
            iconName: "sync"
            label: "Sync tabs with browser"
            onClicked: root.model.syncTabs()
        }

        HoverOpacityButton {
            objectName: "pullTabsButton"
            visible: root.model.extensionConnected
            iconName: "download"
            label: "Pull open tabs from browser"
            onClicked: root.model.pullTabs()
        }

        HoverOpacityButton {
            objectName: "pushTabsButton"
            visible: root.model.extensionConnected
            iconName: "upload"
            label: "Push open tabs to browser"
            onClicked: root.model.pushTabs()
        }
    }
}
