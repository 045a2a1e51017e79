import QtQuick
import QtQuick.Controls
import Kelvra

// The button a tree row shows under the pointer: "Add group" on a workspace, "Add item" on a group,
// a red-on-hover delete on an item.
HoverIconButton {
    id: button

    property string key
    property string kind

    readonly property bool isDelete: kind === "item"

    objectName: (isDelete ? "deleteButton_" : "addButton_") + key
    icon: isDelete ? "close" : "add"
    iconSize: 14
    restOpacity: isDelete ? 1.0 : 0.3
    color: isDelete && hovered ? "#F44336" : isDelete ? Theme.textMuted : Theme.onSurface
    Accessible.role: Accessible.Button
    Accessible.name: isDelete ? "Delete" : kind === "workspace" ? "Add group" : "Add item"
    ToolTip.visible: hovered
    ToolTip.text: Accessible.name
}
