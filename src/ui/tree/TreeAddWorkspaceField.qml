import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// The field of the add-workspace strip: Enter adds, Escape and leaving the field discard.
TextField {
    id: field

    property WorkspaceTreeState treeState

    objectName: "addWorkspaceField"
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

    onAccepted: field.treeState.finishAddWorkspace(field.text)
    Keys.onEscapePressed: event => {
        field.treeState.cancelAddWorkspace()
        event.accepted = true
    }
    onActiveFocusChanged: {
        if (!field.activeFocus && field.treeState.isAddingWorkspace)
            field.treeState.cancelAddWorkspace()
    }
}
