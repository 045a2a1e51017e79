import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// One row of the workspace tree, by kind: a workspace, group or item tile; a placeholder line; or a
// drop zone. Everything it knows comes from the row's roles; every action goes to the tree's state.
Item {
    id: tile

    required property int index
    required property string key
    required property string kind
    required property int depth
    required property string name
    required property url iconSource
    required property bool isExpanded
    required property bool isSelected
    required property bool isMultiSelected
    required property bool hasWorkspaceColor
    required property color workspaceColor
    required property int rowHeight
    required property bool isHovered
    required property string editMode
    required property string editText
    required property bool isSubmitting
    required property string dropIndicator
    required property bool isDragged

    required property WorkspaceTreeState treeState

    readonly property bool isTile: kind === "workspace" || kind === "group" || kind === "item"
    readonly property bool isWorkspace: kind === "workspace"
    readonly property bool editing: editMode !== "none"

    objectName: "treeRow_" + key
    width: ListView.view ? ListView.view.width : 0
    height: rowHeight

    Accessible.role: Accessible.TreeItem
    Accessible.name: name
    Accessible.selected: isSelected || isMultiSelected

    // A row put aside for reuse is hidden, so screen readers do not list rows that are gone.
    ListView.onPooled: {
        visible = false
        if (isHovered)
            treeState.rows.setHovered(key, false, index)
    }
    ListView.onReused: visible = true

    // Placeholder: a plain line of text.
    Text {
        visible: tile.kind === "placeholder"
        x: tile.depth * 16 + 20
        anchors.verticalCenter: parent.verticalCenter
        text: tile.name
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySmall.pixelSize
        font.italic: true
        color: Theme.textSecondary
    }

    // Drop zone: an empty strip, outlined while a drag of items hovers it.
    DashedOutline {
        visible: tile.kind === "dropZone" && tile.dropIndicator === "zone"
        x: 12
        width: parent.width - 24
        height: parent.height
        strokeColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 160 / 255)
    }

    Item {
        id: content

        visible: tile.isTile
        anchors.fill: parent
        clip: true
        opacity: tile.isDragged ? 0.3 : 1.0

        Rectangle {
            anchors.fill: parent
            color: tile.isSelected || tile.isMultiSelected ? Theme.selectedBackground
                 : tile.isHovered ? Theme.hoverBackground : "transparent"
        }

        Rectangle {
            visible: tile.isSelected
            width: 2
            height: parent.height
            color: tile.hasWorkspaceColor ? tile.workspaceColor : Theme.primary
        }

        MouseArea {
            id: rowArea

            objectName: "rowArea_" + tile.key
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onContainsMouseChanged: tile.treeState.rows.setHovered(tile.key, containsMouse, tile.index)
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton)
                    tile.treeState.showContextMenu(tile.key, mapToItem(null, mouse.x, mouse.y))
                else
                    tile.treeState.handlePrimaryTap(tile.key, (mouse.modifiers & Qt.ControlModifier) !== 0)
            }
        }

        Row {
            id: line

            x: tile.depth * 16
            height: parent.height
            width: parent.width - x

            // Expand control: an arrow on groups, a gap elsewhere.
            Item {
                width: tile.isWorkspace ? 4 : 16
                height: parent.height

                IconGlyph {
                    visible: tile.kind === "group"
                    anchors.centerIn: parent
                    name: tile.isExpanded ? "expand_more" : "chevron_right"
                    size: 16
                    color: Theme.textMuted
                }

                MouseArea {
                    objectName: "toggle_" + tile.key
                    enabled: tile.kind === "group"
                    anchors.fill: parent
                    Accessible.role: Accessible.Button
                    Accessible.name: tile.isExpanded ? "Collapse" : "Expand"
                    onClicked: tile.treeState.handleToggleTap(tile.key)
                }
            }

            Item {
                width: 2
                height: 1
            }

            Item {
                id: iconBox

                readonly property real size: tile.isWorkspace ? 24 : 16

                width: size
                height: parent.height

                IconGlyph {
                    visible: tile.kind !== "item" || favicon.status !== Image.Ready
                    anchors.centerIn: parent
                    size: iconBox.size
                    name: tile.isWorkspace ? "workspaces"
                        : tile.kind === "group" ? (tile.isExpanded ? "folder_open" : "folder")
                        : "language"
                    color: tile.isWorkspace ? (tile.hasWorkspaceColor ? tile.workspaceColor : Theme.primary)
                         : tile.kind === "group" ? Theme.folderIcon : Theme.textMuted
                }

                Image {
                    id: favicon

                    objectName: "favicon_" + tile.key
                    visible: tile.kind === "item" && status === Image.Ready
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    source: tile.kind === "item" ? tile.iconSource : ""
                    sourceSize.width: 16
                    sourceSize.height: 16
                    asynchronous: true
                    cache: true
                    smooth: false
                }
            }

            Item {
                width: tile.isWorkspace ? 10 : 4
                height: 1
            }

            Item {
                width: line.width - x - (hoverButton.visible ? hoverButton.width + 4 : 0)
                height: parent.height

                Text {
                    visible: !tile.editing
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    text: tile.name
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: tile.isWorkspace ? 16 : Theme.bodyMedium.pixelSize
                    font.weight: Font.Normal
                    color: Theme.onSurface
                }

                // Made only while editing: a text field in every row would slow down building rows.
                Loader {
                    active: tile.editing
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 4
                    sourceComponent: TreeEditField {}
                    onLoaded: {
                        const field = item as TreeEditField
                        field.treeState = tile.treeState
                        field.key = Qt.binding(() => tile.key)
                        field.mode = Qt.binding(() => tile.editMode)
                        field.initialText = Qt.binding(() => tile.editText)
                        field.submitting = Qt.binding(() => tile.isSubmitting)
                        field.font.pixelSize = Qt.binding(() => tile.isWorkspace ? 16 : Theme.bodyMedium.pixelSize)
                    }
                }
            }

            HoverIconButton {
                id: hoverButton

                readonly property bool isDelete: tile.kind === "item"

                objectName: (isDelete ? "deleteButton_" : "addButton_") + tile.key
                visible: tile.isHovered && !tile.editing
                anchors.verticalCenter: parent.verticalCenter
                icon: isDelete ? "close" : "add"
                iconSize: 14
                restOpacity: isDelete ? 1.0 : 0.3
                color: isDelete && hovered ? "#F44336" : isDelete ? Theme.textMuted : Theme.onSurface
                Accessible.role: Accessible.Button
                Accessible.name: isDelete ? "Delete" : tile.isWorkspace ? "Add group" : "Add item"
                ToolTip.visible: hovered
                ToolTip.text: Accessible.name
                onClicked: {
                    if (isDelete)
                        tile.treeState.requestDelete(tile.key)
                    else
                        tile.treeState.startEdit(tile.key, tile.isWorkspace ? "addGroup" : "addItem")
                }
            }
        }

        DragHandler {
            id: dragHandler

            objectName: "dragHandler_" + tile.key
            target: null
            enabled: tile.isTile && !tile.editing
            // Starts before the list's own flick threshold and then keeps the pointer: the list
            // would otherwise take a vertical movement for a flick and scroll instead.
            dragThreshold: 4
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onActiveChanged: {
                const dragDrop = tile.treeState.dragDrop
                if (active) {
                    dragDrop.moveDrag(centroid.scenePosition)
                    dragDrop.startDrag(tile.key, centroid.pressPosition)
                } else if (dragDrop.dragging) {
                    dragDrop.releaseDrag()
                }
            }
            onCentroidChanged: {
                if (active && tile.treeState.dragDrop.dragging)
                    tile.treeState.dragDrop.moveDrag(centroid.scenePosition)
            }
        }
    }

    DropArea {
        objectName: "dropArea_" + tile.key
        anchors.fill: parent
        enabled: tile.kind !== "placeholder"
        // The band is judged by the drag image's top edge, not by the pointer.
        function imageTop(drag: DragEvent): real {
            return drag.y - tile.treeState.dragDrop.hotSpot.y
        }
        onEntered: drag => tile.treeState.dragDrop.dragMove(tile.key, imageTop(drag), height)
        onPositionChanged: drag => tile.treeState.dragDrop.dragMove(tile.key, imageTop(drag), height)
        onExited: tile.treeState.dragDrop.dragLeave(tile.key)
        onDropped: tile.treeState.dragDrop.drop(tile.key)
    }

    // Drop indicators; lines are drawn over the row's edges, unclipped.
    Rectangle {
        visible: tile.dropIndicator === "inside"
        anchors.fill: parent
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 128 / 255)
    }

    Rectangle {
        visible: tile.dropIndicator === "before" || tile.dropIndicator === "after"
        x: 8
        y: tile.dropIndicator === "before" ? 0 : parent.height - 2
        width: parent.width - 16
        height: 2
        radius: 1
        color: Theme.primary
    }
}
