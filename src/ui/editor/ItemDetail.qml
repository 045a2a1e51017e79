import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelvra

// The editor of one item: title row, URL, and the Markdown notes with their preview. Every text
// comes from the ItemEditor and every user edit goes back to it; it decides what is saved and when.
Item {
    id: root

    required property ItemEditor editor

    objectName: "itemDetail"

    BusyIndicator {
        objectName: "itemDetailProgress"
        anchors.centerIn: parent
        visible: !root.editor || !root.editor.loaded
        running: visible
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12
        visible: root.editor !== null && root.editor.loaded

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                objectName: "itemFavicon"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                visible: root.editor !== null && root.editor.iconUrl !== ""

                Image {
                    id: favicon

                    anchors.fill: parent
                    source: root.editor ? root.editor.iconUrl : ""
                    asynchronous: true
                    sourceSize.width: 48
                    sourceSize.height: 48
                    fillMode: Image.PreserveAspectFit
                    visible: status === Image.Ready
                }

                IconGlyph {
                    anchors.fill: parent
                    visible: favicon.status !== Image.Ready
                    name: "public"
                    size: 24
                    color: Theme.textMuted
                }
            }

            TextField {
                id: titleField

                objectName: "itemTitleField"
                Layout.fillWidth: true
                text: root.editor ? root.editor.title : ""
                placeholderText: "Title"
                placeholderTextColor: Theme.textSecondary
                font: Theme.headlineSmall
                color: Theme.onSurface
                selectByMouse: true
                background: null
                leftPadding: 0
                Accessible.role: Accessible.EditableText
                Accessible.name: "Title"
                onTextEdited: root.editor.editTitle(text)
            }

            ToolButton {
                id: refreshButton

                readonly property string label: "Refresh title from URL"
                readonly property bool busy: root.editor !== null && root.editor.refreshing

                objectName: "itemRefreshTitleButton"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                enabled: !busy && urlField.text.trim() !== ""
                display: AbstractButton.IconOnly
                text: label
                Accessible.role: Accessible.Button
                Accessible.name: label
                ToolTip.text: label
                ToolTip.visible: hovered
                onClicked: root.editor.refreshTitle()

                contentItem: Item {
                    BusyIndicator {
                        objectName: "itemRefreshProgress"
                        anchors.centerIn: parent
                        width: 18
                        height: 18
                        padding: 0
                        visible: refreshButton.busy
                        running: visible
                    }

                    IconGlyph {
                        anchors.centerIn: parent
                        visible: !refreshButton.busy
                        name: "refresh"
                        size: 20
                        color: Theme.onSurfaceVariant
                        opacity: refreshButton.enabled ? 1 : 0.38
                    }
                }
            }
        }

        TextField {
            id: urlField

            objectName: "itemUrlField"
            Layout.fillWidth: true
            text: root.editor ? root.editor.url : ""
            placeholderText: "URL"
            placeholderTextColor: Theme.textSecondary
            font: Theme.bodyMedium
            color: Theme.onSurface
            selectByMouse: true
            leftPadding: 26
            topPadding: 6
            bottomPadding: 6
            Accessible.role: Accessible.EditableText
            Accessible.name: "URL"
            onTextEdited: root.editor.editUrl(text)

            background: Item {
                IconGlyph {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    name: "link"
                    size: 18
                    color: Theme.textSecondary
                }

                Rectangle {
                    objectName: "itemUrlUnderline"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: urlField.activeFocus ? 2 : 1
                    color: root.editor ? root.editor.workspaceColor : Theme.primary
                }
            }
        }

        Divider {
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true

            Text {
                objectName: "itemNotesHeader"
                Layout.fillWidth: true
                text: "Notes"
                font.family: Theme.titleSmall.family
                font.pixelSize: Theme.titleSmall.pixelSize
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }

            ToolButton {
                id: modeButton

                readonly property bool preview: root.editor !== null && root.editor.notesPreview
                readonly property string label: preview ? "Edit notes" : "Preview markdown"

                objectName: "itemNotesModeButton"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                display: AbstractButton.IconOnly
                text: label
                Accessible.role: Accessible.Button
                Accessible.name: label
                ToolTip.text: label
                ToolTip.visible: hovered
                onClicked: root.editor.toggleNotesPreview()

                contentItem: IconGlyph {
                    name: modeButton.preview ? "edit" : "visibility"
                    size: 20
                    color: Theme.onSurfaceVariant
                }
            }
        }

        NotesBox {
            Layout.fillWidth: true
            Layout.fillHeight: true
            editor: root.editor
        }
    }
}
