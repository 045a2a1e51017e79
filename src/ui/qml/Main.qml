import QtQuick
import QtQuick.Window

Window {
    id: root
    objectName: "mainWindow"
    width: 1280
    height: 800
    minimumWidth: 600
    minimumHeight: 500
    title: "Kelvra Workspaces"
    color: "transparent"
    visible: false
}
