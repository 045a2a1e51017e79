import QtQuick
import QtQuick.Controls
import Kelvra

// The right-click menu of a tree row: the entries the tree's state gives for that row.
Menu {
    id: menu

    property WorkspaceTreeState treeState
    property string key
    property var entries: []

    function has(value: string): bool {
        return entries.some(e => e.value === value)
    }

    objectName: "rowMenu"

    MenuItem {
        objectName: "menuAddGroup"
        text: "Add Group"
        visible: menu.has("add_group")
        height: visible ? implicitHeight : 0
        onTriggered: menu.treeState.runMenuAction(menu.key, "add_group")
    }
    MenuItem {
        objectName: "menuAddItem"
        text: "Add Item"
        visible: menu.has("add_item")
        height: visible ? implicitHeight : 0
        onTriggered: menu.treeState.runMenuAction(menu.key, "add_item")
    }
    MenuItem {
        objectName: "menuOpenAll"
        text: "Open All"
        visible: menu.has("open_all")
        height: visible ? implicitHeight : 0
        onTriggered: menu.treeState.runMenuAction(menu.key, "open_all")
    }
    MenuItem {
        objectName: "menuRename"
        text: "Rename (F2)"
        visible: menu.has("rename")
        height: visible ? implicitHeight : 0
        onTriggered: menu.treeState.runMenuAction(menu.key, "rename")
    }
    MenuSeparator {
        visible: menu.has("divider")
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        objectName: "menuDelete"
        text: "Delete"
        onTriggered: menu.treeState.runMenuAction(menu.key, "delete")
    }
}
