import QtQuick
import Kelvra

// The small close icon of a tab that is not pinned.
Item {
    id: root

    property string tabTitle
    property real size: 14

    signal clicked()

    objectName: "tabCloseButton"
    width: size
    height: size
    Accessible.role: Accessible.Button
    Accessible.name: "Close " + tabTitle

    IconGlyph {
        anchors.centerIn: parent
        name: "close"
        size: root.size
        color: Theme.textMuted
    }

    MouseArea {
        objectName: "tabCloseButtonArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
