import QtQuick
import QtQuick.Controls
import Kelvra

// The notes of an item in a card: a monospace text field while editing, the same text rendered as
// Markdown in preview. Links in the preview are shown, never followed.
Rectangle {
    id: root

    required property ItemEditor editor

    color: Theme.cardColor
    border.width: 1
    border.color: Theme.dividerColor
    radius: 8

    ScrollView {
        objectName: "itemNotesEditor"
        anchors.fill: parent
        anchors.margins: 1
        visible: root.editor !== null && !root.editor.notesPreview

        TextArea {
            id: notesField

            // Set while the editor's text is put in: that is not typing.
            property bool loading: false

            function load() {
                notesField.loading = true
                notesField.text = root.editor ? root.editor.notes : ""
                notesField.loading = false
            }

            objectName: "itemNotesField"
            placeholderText: "Write notes in markdown..."
            placeholderTextColor: Theme.textSecondary
            font.family: Theme.monoFamily
            font.pixelSize: 14
            color: Theme.onSurface
            wrapMode: TextEdit.Wrap
            verticalAlignment: TextEdit.AlignTop
            selectByMouse: true
            background: null
            padding: 12
            Accessible.role: Accessible.EditableText
            Accessible.name: "Notes"
            Component.onCompleted: notesField.load()
            // TextArea has no textEdited: every change outside load() came from the keyboard. The field
            // shows some characters differently (a non-breaking space as a plain one), so its text is
            // compared with the editor's only to decide whether to load, never to detect typing.
            onTextChanged: {
                if (!notesField.loading && root.editor)
                    root.editor.editNotes(notesField.text)
            }

            Connections {
                target: root.editor

                function onNotesChanged() {
                    if (notesField.text !== root.editor.notes)
                        notesField.load()
                }
            }
        }
    }

    ScrollView {
        objectName: "itemNotesPreview"
        anchors.fill: parent
        anchors.margins: 1
        visible: root.editor !== null && root.editor.notesPreview
        contentWidth: availableWidth

        TextArea {
            id: preview

            objectName: "itemNotesMarkdown"
            padding: 12
            background: null
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.MarkdownText
            wrapMode: TextEdit.Wrap
            // Only rendered while shown: a large text is not laid out on every keystroke.
            text: visible && root.editor ? root.editor.notes : ""
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.onSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.onPrimaryContainer
            Accessible.role: Accessible.StaticText
            Accessible.name: "Notes preview"

            MarkdownLinks {
                document: preview.textDocument
                color: Theme.primary
            }
        }
    }
}
