import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// The workspace tree of the sidebar: the rows of every workspace, group and item, the add-workspace
// field, the row menu, the delete question and the drag image. The sidebar calls startAddWorkspace().
FocusScope {
    id: root

    readonly property WorkspaceTreeState treeState: viewModel

    function startAddWorkspace() {
        viewModel.startAddWorkspace()
    }

    objectName: "workspaceTree"
    clip: true

    // The menu, the delete question, the error tip and the add field are made on first use: laying
    // out their texts was most of the time it took to make the panel.
    QtObject {
        id: _private

        property TreeRowMenu rowMenu: null
        property TreeDeleteDialog deleteDialog: null
        property ToolTip errorTip: null

        function openMenu(key: string, scenePosition: point) {
            rowMenu = rowMenu ?? rowMenuComponent.createObject(root, { treeState: viewModel }) as TreeRowMenu
            rowMenu.key = key
            rowMenu.entries = viewModel.contextMenuEntries(key)
            const p = root.mapFromItem(null, scenePosition.x, scenePosition.y)
            rowMenu.popup(root, p.x, p.y)
        }

        function askDelete(key: string, text: string) {
            deleteDialog = deleteDialog
                ?? deleteDialogComponent.createObject(root, { treeState: viewModel }) as TreeDeleteDialog
            deleteDialog.key = key
            deleteDialog.question = text
            deleteDialog.open()
        }

        function showError(message: string) {
            errorTip = errorTip ?? errorTipComponent.createObject(root) as ToolTip
            errorTip.text = message
            errorTip.open()
        }
    }

    WorkspaceTreeState {
        id: viewModel

        providers: AppProviders

        onFocusTreeRequested: listLoader.forceActiveFocus()
        onAddWorkspaceStarted: {
            addFieldLoader.active = true
            const field = addFieldLoader.item as TreeAddWorkspaceField
            field.text = ""
            // After this frame, once the field is shown.
            focusAddField.start()
        }
        onDeleteConfirmationRequested: (key, text) => _private.askDelete(key, text)
        onContextMenuRequested: (key, scenePosition) => _private.openMenu(key, scenePosition)
        onEditFailed: (key, message) => _private.showError(message)
    }

    Item {
        id: listArea

        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: addStrip.visible ? addStrip.top : parent.bottom

        // Made the first time the tree is empty, like the drag image on the first drag: their texts
        // would otherwise be laid out, and their fonts opened, before the panel's first frame.
        Loader {
            // Not while the first rows are being worked out: a store with rows would flash it.
            readonly property bool wanted: viewModel.rows !== null && viewModel.rows.built && viewModel.rows.empty

            active: false
            visible: wanted
            onWantedChanged: if (wanted) active = true
            anchors.centerIn: parent
            sourceComponent: Column {
                objectName: "emptyState"
                spacing: 8

                IconGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "folder_open"
                    size: 48
                    color: Theme.textSecondary
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No workspaces yet"
                    font: Theme.bodyMedium
                    color: Theme.textMuted
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Click + to create one"
                    font: Theme.bodySmall
                    color: Theme.textSecondary
                }
            }
        }

        // The list is made only once there are rows, by an asynchronous loader: the rows it creates
        // are then incubated too, a few per frame, where building a screenful of rows at once would
        // hold up the frame that first shows them. Its state is an initial property, so that the
        // rows exist while the list is being made.
        Loader {
            id: listLoader

            readonly property bool wanted: viewModel.rows !== null && !viewModel.rows.empty

            function update() {
                if (!wanted)
                    source = ""
                else if (status === Loader.Null)
                    setSource("TreeList.qml", { treeState: viewModel })
            }

            anchors.fill: parent
            asynchronous: true
            focus: true
            onWantedChanged: update()
            Component.onCompleted: update()
        }
    }

    Timer {
        id: focusAddField

        interval: 0
        onTriggered: (addFieldLoader.item as TreeAddWorkspaceField).forceActiveFocus()
    }

    Rectangle {
        id: addStrip

        objectName: "addWorkspaceStrip"
        visible: viewModel.isAddingWorkspace
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 48
        color: "transparent"

        Divider {
            anchors.top: parent.top
            width: parent.width
        }

        Loader {
            id: addFieldLoader

            anchors.fill: parent
            anchors.margins: 8
            active: false
            sourceComponent: TreeAddWorkspaceField {}
            onLoaded: (item as TreeAddWorkspaceField).treeState = viewModel
        }
    }

    // The drag image: follows the pointer at the offset where it grabbed the row.
    Loader {
        readonly property bool wanted: viewModel.dragDrop !== null && viewModel.dragDrop.dragging

        z: 10
        onWantedChanged: {
            if (wanted && status === Loader.Null)
                setSource("TreeDragImage.qml", { container: root, dragDrop: viewModel.dragDrop })
        }
    }

    Component {
        id: rowMenuComponent

        TreeRowMenu {}
    }

    Component {
        id: deleteDialogComponent

        TreeDeleteDialog {}
    }

    Component {
        id: errorTipComponent

        ToolTip {
            objectName: "editErrorTip"
            timeout: 5000
            x: 8
            y: parent ? parent.height - height - 8 : 0
        }
    }
}
