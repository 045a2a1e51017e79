import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Kelvra

// The application root: the one window, themed, showing the home screen. It holds no state of its
// own; the theme follows the theme holder through the Theme singleton.
ApplicationWindow {
    id: root

    objectName: "mainWindow"
    width: 1280
    height: 800
    minimumWidth: 600
    minimumHeight: 500
    title: "Kelvra Workspaces"
    visible: false
    color: "transparent"

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.windowBackground
    Material.foreground: Theme.onSurface
    font.family: Theme.fontFamily

    HomeScreen {
        anchors.fill: parent
        visible: AppProviders.storeFailure === ""
    }

    // The store cannot be used: say which file and why, instead of panels that could only fail.
    Rectangle {
        objectName: "storeFailure"
        anchors.fill: parent
        visible: AppProviders.storeFailure !== ""
        color: Theme.windowBackground

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 64, 640)
            spacing: 12

            Text {
                width: parent.width
                text: "Kelvra Workspaces cannot open its data"
                font: Theme.titleLarge
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "storeFailureText"
                width: parent.width
                text: AppProviders.storeFailure
                font: Theme.bodyMedium
                color: Theme.onSurface
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
