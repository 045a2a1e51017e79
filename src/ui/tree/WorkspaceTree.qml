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

    WorkspaceTreeState {
        id: viewModel

        providers: AppProviders

        onFocusTreeRequested: listLoader.forceActiveFocus()
        onAddWorkspaceStarted: {
            addField.text = ""
            // After this frame, once the field is shown.
            focusAddField.start()
        }
        onDeleteConfirmationRequested: (key, text) => deleteDialog.ask(key, text)
        onEditFailed: (key, message) => {
            errorTip.text = message
            errorTip.open()
        }
    }

    Item {
        id: listArea

        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: addStrip.visible ? addStrip.top : parent.bottom

        Column {
            objectName: "emptyState"
            // Not while the first rows are being worked out: a store with rows would flash it.
            visible: viewModel.rows !== null && viewModel.rows.built && viewModel.rows.empty
            anchors.centerIn: parent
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

    // The row menu, opened by a row through the state.
    Connections {
        target: viewModel

        function onContextMenuRequested(key: string, scenePosition: point) {
            rowMenu.openFor(key, scenePosition)
        }
    }

    Timer {
        id: focusAddField

        interval: 0
        onTriggered: addField.forceActiveFocus()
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

        TextField {
            id: addField

            objectName: "addWorkspaceField"
            anchors.fill: parent
            anchors.margins: 8
            leftPadding: 8
            rightPadding: 8
            topInset: 0
            bottomInset: 0
            placeholderText: "Workspace name..."
            placeholderTextColor: Theme.textSecondary
            font: Theme.bodyLarge
            color: Theme.onSurface
            Material.accent: Theme.primary
            Accessible.role: Accessible.EditableText
            Accessible.name: placeholderText

            onAccepted: viewModel.finishAddWorkspace(text)
            Keys.onEscapePressed: event => {
                viewModel.cancelAddWorkspace()
                event.accepted = true
            }
            onActiveFocusChanged: {
                if (!activeFocus && viewModel.isAddingWorkspace)
                    viewModel.cancelAddWorkspace()
            }
        }
    }

    // The drag image: follows the pointer at the offset where it grabbed the row.
    TreeDragImage {
        id: dragImageItem

        container: root
        dragDrop: viewModel.dragDrop
    }

    Menu {
        id: rowMenu

        property string key
        property var entries: []

        function openFor(key: string, scenePosition: point) {
            rowMenu.key = key
            rowMenu.entries = viewModel.contextMenuEntries(key)
            const p = root.mapFromItem(null, scenePosition.x, scenePosition.y)
            popup(root, p.x, p.y)
        }

        function has(value: string): bool {
            return entries.some(e => e.value === value)
        }

        objectName: "rowMenu"

        MenuItem {
            objectName: "menuAddGroup"
            text: "Add Group"
            visible: rowMenu.has("add_group")
            height: visible ? implicitHeight : 0
            onTriggered: viewModel.runMenuAction(rowMenu.key, "add_group")
        }
        MenuItem {
            objectName: "menuAddItem"
            text: "Add Item"
            visible: rowMenu.has("add_item")
            height: visible ? implicitHeight : 0
            onTriggered: viewModel.runMenuAction(rowMenu.key, "add_item")
        }
        MenuItem {
            objectName: "menuOpenAll"
            text: "Open All"
            visible: rowMenu.has("open_all")
            height: visible ? implicitHeight : 0
            onTriggered: viewModel.runMenuAction(rowMenu.key, "open_all")
        }
        MenuItem {
            objectName: "menuRename"
            text: "Rename (F2)"
            visible: rowMenu.has("rename")
            height: visible ? implicitHeight : 0
            onTriggered: viewModel.runMenuAction(rowMenu.key, "rename")
        }
        MenuSeparator {
            visible: rowMenu.has("divider")
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "menuDelete"
            text: "Delete"
            onTriggered: viewModel.runMenuAction(rowMenu.key, "delete")
        }
    }

    Dialog {
        id: deleteDialog

        property string key

        function ask(key: string, text: string) {
            deleteDialog.key = key
            question.text = text
            open()
        }

        objectName: "deleteDialog"
        title: "Delete"
        modal: true
        anchors.centerIn: Overlay.overlay
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        Label {
            id: question

            objectName: "deleteQuestion"
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 320)
        }

        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 8
            spacing: 8

            Button {
                objectName: "deleteConfirmButton"
                text: "Delete"
                flat: true
                onClicked: deleteDialog.accept()
            }
            Button {
                objectName: "deleteCancelButton"
                text: "Cancel"
                flat: true
                onClicked: deleteDialog.reject()
            }
        }

        onAccepted: viewModel.confirmDelete(key)
    }

    ToolTip {
        id: errorTip

        objectName: "editErrorTip"
        timeout: 5000
        x: 8
        y: root.height - height - 8
    }
}
