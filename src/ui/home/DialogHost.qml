import QtQuick
import Kelvra

// The one place that opens the window's dialogs and overlays. While any of them is open, the
// window's keyboard shortcuts pause.
Item {
    id: root

    readonly property bool anyOpen: updateDialog.visible || searchOverlay.visible || _private.authDialog !== null
                                    || _private.conflictDialog !== null

    function showSearchOverlay() {
        searchOverlay.open()
    }

    // The account dialog, made afresh for each opening so that nothing typed outlives it.
    function showAuthDialog() {
        if (_private.authDialog)
            return
        const dialog = authDialogComponent.createObject(root)
        _private.authDialog = dialog
        dialog.closed.connect(() => {
            _private.authDialog = null
            dialog.destroy()
        })
        dialog.open()
    }

    // The sync conflict dialog, which reads the server status as it is made. onClosed, when given, runs
    // once it closes; asking while it is open adds to those waiting for its closing.
    function showSyncConflictDialog(onClosed) {
        if (onClosed)
            _private.conflictClosedHandlers.push(onClosed)
        if (_private.conflictDialog)
            return
        const dialog = conflictDialogComponent.createObject(root)
        _private.conflictDialog = dialog
        dialog.closed.connect(() => {
            _private.conflictDialog = null
            const handlers = _private.conflictClosedHandlers
            _private.conflictClosedHandlers = []
            dialog.destroy()
            for (const handler of handlers)
                handler()
        })
        dialog.open()
    }

    function showUpdateDialog() {
        updateDialog.open()
    }

    QtObject {
        id: _private

        property AuthDialog authDialog: null
        property SyncConflictDialog conflictDialog: null
        property var conflictClosedHandlers: []
    }

    Component {
        id: authDialogComponent

        AuthDialog {
            anchors.centerIn: parent
        }
    }

    Component {
        id: conflictDialogComponent

        SyncConflictDialog {
            anchors.centerIn: parent
        }
    }

    SearchOverlay {
        id: searchOverlay
    }

    UpdateDialog {
        id: updateDialog

        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
    }
}
