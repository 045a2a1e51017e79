import QtQuick
import QtQuick.Controls
import Kelvra

// A text field with its label above it; the label turns to the primary colour while the field has
// the keyboard focus.
Column {
    id: root

    property alias label: caption.text
    property alias field: input
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias passwordCharacter: input.passwordCharacter
    property alias inputMethodHints: input.inputMethodHints

    signal accepted()

    spacing: 2

    Text {
        id: caption

        font: Theme.labelMedium
        color: input.activeFocus ? Theme.primary : Theme.onSurfaceVariant
    }

    TextField {
        id: input

        objectName: root.objectName + "Input"
        width: root.width
        font: Theme.bodyLarge
        color: Theme.onSurface
        selectByMouse: true
        topPadding: 8
        bottomPadding: 8
        Accessible.role: Accessible.EditableText
        Accessible.name: caption.text
        onAccepted: root.accepted()
    }
}
