import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// One row of the workspace tree, by kind: a workspace, group or item tile; a placeholder line; or a
// drop zone. Everything it knows comes from the row's roles; every action goes to the tree's state.
// A page of rows is rebound in one frame while scrolling: parts that few rows show at a time (hover
// button, edit field, drop indicators) are made only while shown, and the layout is plain x positions.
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

    readonly property bool isWorkspace: kind === "workspace"
    readonly property bool isGroup: kind === "group"
    readonly property bool isPlaceholder: kind === "placeholder"
    readonly property bool isTile: isWorkspace || isGroup || kind === "item"
    readonly property bool editing: editMode !== "none"
    // Left edges: the indent, then the arrow slot (a gap on workspaces), the icon and the name.
    readonly property real iconX: depth * 16 + (isWorkspace ? 4 : 16) + 2
    readonly property real iconSize: isWorkspace ? 24 : 16
    readonly property real nameX: iconX + iconSize + (isWorkspace ? 10 : 4)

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

    Item {
        id: content

        anchors.fill: parent
        opacity: tile.isDragged ? 0.3 : 1.0

        Rectangle {
            visible: tile.isTile && (tile.isSelected || tile.isMultiSelected || tile.isHovered)
            anchors.fill: parent
            color: tile.isSelected || tile.isMultiSelected ? Theme.selectedBackground : Theme.hoverBackground
        }

        Rectangle {
            visible: tile.isSelected
            width: 2
            height: parent.height
            color: tile.hasWorkspaceColor ? tile.workspaceColor : Theme.primary
        }

        MouseArea {
            objectName: "rowArea"
            visible: tile.isTile
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onContainsMouseChanged: tile.treeState.rows.setHovered(tile.key, containsMouse, tile.index)
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton)
                    tile.treeState.showContextMenu(tile.key, mapToItem(null, mouse.x, mouse.y))
                else if (tile.isGroup && mouse.x >= arrow.x && mouse.x < arrow.x + arrow.width)
                    tile.treeState.handleToggleTap(tile.key)
                else
                    tile.treeState.handlePrimaryTap(tile.key, (mouse.modifiers & Qt.ControlModifier) !== 0)
            }
        }

        // The expand arrow of a group; clicks on it reach the row's mouse area, which toggles.
        IconGlyph {
            id: arrow

            objectName: "toggle"
            visible: tile.isGroup
            x: tile.depth * 16
            anchors.verticalCenter: parent.verticalCenter
            name: tile.isExpanded ? "expand_more" : "chevron_right"
            size: 16
            color: Theme.textMuted
            Accessible.role: Accessible.Button
            Accessible.name: tile.isExpanded ? "Collapse" : "Expand"
            Accessible.onPressAction: tile.treeState.handleToggleTap(tile.key)
        }

        IconGlyph {
            visible: tile.isTile && (tile.kind !== "item" || favicon.status !== Image.Ready)
            x: tile.iconX
            anchors.verticalCenter: parent.verticalCenter
            size: tile.iconSize
            name: tile.isWorkspace ? "workspaces"
                : tile.isGroup ? (tile.isExpanded ? "folder_open" : "folder")
                : "language"
            color: tile.isWorkspace ? (tile.hasWorkspaceColor ? tile.workspaceColor : Theme.primary)
                 : tile.isGroup ? Theme.folderIcon : Theme.textMuted
        }

        Image {
            id: favicon

            objectName: "favicon"
            visible: status === Image.Ready
            x: tile.iconX
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: tile.iconSource
            sourceSize.width: 16
            sourceSize.height: 16
            asynchronous: true
            cache: true
            smooth: false
            // Told once, so that other rows of that address show the globe without asking again.
            onStatusChanged: {
                if (status === Image.Error)
                    tile.treeState.rows.iconFailed(source)
            }
        }

        // The name of a tile, or the line of a placeholder.
        Text {
            visible: !tile.editing && tile.kind !== "dropZone"
            x: tile.isPlaceholder ? tile.depth * 16 + 20 : tile.nameX
            anchors.verticalCenter: parent.verticalCenter
            width: tile.width - x - (hoverButton.active ? hoverButton.width + 4 : 0)
            text: tile.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: tile.isWorkspace ? 16 : tile.isPlaceholder ? Theme.bodySmall.pixelSize
                                                                        : Theme.bodyMedium.pixelSize
            font.italic: tile.isPlaceholder
            color: tile.isPlaceholder ? Theme.textSecondary : Theme.onSurface
        }

        // Made only while editing: a text field in every row would slow down building rows.
        Loader {
            active: tile.editing
            x: tile.nameX
            anchors.verticalCenter: parent.verticalCenter
            width: tile.width - x - 4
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

        Loader {
            id: hoverButton

            active: tile.isTile && tile.isHovered && !tile.editing
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: TreeRowButton {}
            onLoaded: {
                const button = item as TreeRowButton
                button.key = Qt.binding(() => tile.key)
                button.kind = Qt.binding(() => tile.kind)
                button.clicked.connect(() => {
                    if (tile.kind === "item")
                        tile.treeState.requestDelete(tile.key)
                    else
                        tile.treeState.startEdit(tile.key, tile.isWorkspace ? "addGroup" : "addItem")
                })
            }
        }

        DragHandler {
            objectName: "dragHandler"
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
        objectName: "dropArea"
        anchors.fill: parent
        enabled: !tile.isPlaceholder
        // The band is judged by the drag image's top edge, not by the pointer.
        function imageTop(drag: DragEvent): real {
            return drag.y - tile.treeState.dragDrop.hotSpot.y
        }
        onEntered: drag => tile.treeState.dragDrop.dragMove(tile.key, imageTop(drag), height)
        onPositionChanged: drag => tile.treeState.dragDrop.dragMove(tile.key, imageTop(drag), height)
        onExited: tile.treeState.dragDrop.dragLeave(tile.key)
        onDropped: tile.treeState.dragDrop.drop(tile.key)
    }

    Loader {
        active: tile.dropIndicator !== ""
        anchors.fill: parent
        sourceComponent: TreeDropIndicator {}
        onLoaded: (item as TreeDropIndicator).position = Qt.binding(() => tile.dropIndicator)
    }
}
