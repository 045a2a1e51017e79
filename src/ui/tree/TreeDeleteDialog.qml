import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// The question before a workspace or group is deleted; only "Delete" goes on.
Dialog {
    id: dialog

    property WorkspaceTreeState treeState
    property string key
    property alias question: question.text

    objectName: "deleteDialog"
    title: "Delete"
    modal: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.background: Theme.dialogBackground

    // As the other dialogs: the style's own scrim dims the dark window with a light grey.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.54)
    }

    // The style's title eliding: its implicit width then follows the width the dialog gives it, which
    // follows that implicit width, a binding loop whenever a question changes the dialog's width.
    // "Delete" is never elided anyway.
    Component.onCompleted: {
        const title = header as Label
        if (title)
            title.elide = Text.ElideNone
    }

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
            onClicked: dialog.accept()
        }
        Button {
            objectName: "deleteCancelButton"
            text: "Cancel"
            flat: true
            onClicked: dialog.reject()
        }
    }

    onAccepted: dialog.treeState.confirmDelete(dialog.key)
}
