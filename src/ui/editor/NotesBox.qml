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

            objectName: "itemNotesField"
            text: root.editor ? root.editor.notes : ""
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
            // TextArea has no textEdited: a text that differs from the editor's came from the keyboard.
            onTextChanged: {
                if (root.editor && text !== root.editor.notes)
                    root.editor.editNotes(text)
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
