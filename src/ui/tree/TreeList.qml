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

    // Made late, once the rows are in: it takes the focus only from what encloses it (the focus at
    // start), never from a field or a popup the user has gone to meanwhile.
    Component.onCompleted: {
        const focused = Window.activeFocusItem
        let around = !focused
        for (let item = list.parent; item && !around; item = item.parent)
            around = item === focused
        if (around)
            forceActiveFocus()
    }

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
