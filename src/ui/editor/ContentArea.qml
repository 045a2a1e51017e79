import QtQuick
import Kelvra

// The large panel right of the sidebar: the editor of the active item, or, with none, a faint
// web-page icon above "Select an item to view details".
Item {
    id: root

    objectName: "contentArea"

    // The view of the current editor; a new item gets a fresh one (cursor, scroll and focus reset).
    property ItemDetail detail: null

    function show(editor: ItemEditor) {
        if (root.detail && root.detail.editor === editor)
            return
        if (root.detail)
            root.detail.destroy()
        root.detail = editor ? detailComponent.createObject(root, { editor: editor }) as ItemDetail : null
    }

    Component.onCompleted: root.show(areaModel.editor)

    ContentAreaModel {
        id: areaModel

        providers: AppProviders
        onEditorChanged: root.show(editor)
    }

    Component {
        id: detailComponent

        ItemDetail {
            anchors.fill: parent
        }
    }

    Column {
        objectName: "contentEmptyState"
        anchors.centerIn: parent
        visible: areaModel.editor === null
        spacing: 16

        IconGlyph {
            objectName: "contentEmptyIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "web"
            size: 64
            color: Theme.iconFaint
        }

        Text {
            objectName: "contentEmptyText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Select an item to view details"
            font: Theme.bodyLarge
            color: Theme.textSecondary
        }
    }
}
