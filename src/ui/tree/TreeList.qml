import QtQuick
import QtQuick.Controls
import Kelvra

// The scrolling list of the tree's rows, with F2 and Delete while it has focus.
ListView {
    id: list

    required property WorkspaceTreeState treeState

    objectName: "treeList"
    model: treeState.rows
    reuseItems: true
    focus: true
    activeFocusOnTab: true
    topMargin: 4
    bottomMargin: 4
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 320
    Accessible.role: Accessible.Tree
    Accessible.name: "Workspaces"

    ScrollBar.vertical: ScrollBar {
        objectName: "treeScrollBar"
    }

    Component.onCompleted: forceActiveFocus()

    // An edit field that has focus takes F2 and Delete itself.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F2) {
            list.treeState.renameSelected()
            event.accepted = true
        } else if (event.key === Qt.Key_Delete) {
            list.treeState.deleteSelected()
            event.accepted = true
        }
    }

    delegate: TreeNodeTile {}
}
