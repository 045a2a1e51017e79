import QtQuick
import Kelvra

// The one place that opens the window's dialogs and overlays. While any of them is open, the
// window's keyboard shortcuts pause.
Item {
    id: root

    readonly property bool anyOpen: updateDialog.visible || searchOverlay.visible

    // Slots until their dialogs exist: each request is announced, nothing opens yet.
    signal authDialogRequested()
    signal syncConflictDialogRequested()

    function showSearchOverlay() {
        searchOverlay.open()
    }

    // Slot: the account dialog (AuthDialog).
    function showAuthDialog() {
        root.authDialogRequested()
    }

    // Slot: the sync conflict dialog (SyncConflictDialog). onClosed, when given, runs once it closes.
    function showSyncConflictDialog(onClosed) {
        root.syncConflictDialogRequested()
        if (onClosed)
            onClosed()
    }

    function showUpdateDialog() {
        updateDialog.open()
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
