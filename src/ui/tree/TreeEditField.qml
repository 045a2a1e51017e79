import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// The inline field of a row being renamed or getting a new group or item. Only Enter saves; Escape
// and leaving the field discard the edit.
TextField {
    id: field

    // Set by the row that loads the field.
    property WorkspaceTreeState treeState
    property string key
    property string mode
    property string initialText
    property bool submitting

    objectName: "editField_" + key
    text: initialText
    enabled: !submitting
    placeholderText: mode === "addItem" ? "Enter URL..." : mode === "addGroup" ? "Group name..." : ""
    placeholderTextColor: Theme.textSecondary
    font.family: Theme.fontFamily
    font.weight: Font.Normal
    color: Theme.onSurface
    topPadding: 2
    bottomPadding: 2
    leftPadding: 0
    rightPadding: 0
    topInset: 0
    bottomInset: 0
    Material.accent: Theme.primary
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText !== "" ? placeholderText : "Rename"

    background: Rectangle {
        y: field.height - height
        width: field.width
        height: field.activeFocus ? 1.2 : 0.8
        color: Theme.primary
    }

    onTextEdited: treeState?.rows.setEditText(key, text)
    onAccepted: treeState.commitEdit(key, text)
    Keys.onEscapePressed: event => {
        treeState.cancelEdit(key)
        event.accepted = true
    }
    // A field that goes away must not keep the focus: F2 and Delete belong to the tree again.
    onVisibleChanged: {
        if (!visible)
            focus = false
    }
    onActiveFocusChanged: {
        if (!activeFocus)
            treeState.editFocusLost(key)
    }

    Connections {
        target: field.treeState

        function onEditStarted(rowKey: string, selectAll: bool) {
            if (rowKey !== field.key)
                return
            focusLater.selectAll = selectAll
            focusLater.start()
        }
    }

    // After this frame, once the field is shown.
    Timer {
        id: focusLater

        property bool selectAll

        interval: 0
        onTriggered: {
            field.forceActiveFocus()
            if (selectAll)
                field.selectAll()
        }
    }
}
