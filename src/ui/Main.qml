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
    }
}
