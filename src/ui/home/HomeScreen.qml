import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Kelvra

// The one screen of the main window: the sidebar on the left; on the right the tab bar (across the
// top, or as a column beside the content), the content area, the sync log panel while it is open, and
// the version label. The whole screen is one focus scope, so the window's shortcuts work wherever the
// keyboard focus is.
FocusScope {
    id: root

    objectName: "homeScreen"
    focus: true

    readonly property HomeController controller: homeController
    readonly property DialogHost dialogs: dialogHost

    QtObject {
        id: _private

        readonly property bool syncLogOpen: AppProviders.syncLog ? AppProviders.syncLog.syncLogOpen : false
    }

    HomeController {
        id: homeController

        objectName: "homeController"
        providers: AppProviders
        window: root.Window.window
        shortcutsEnabled: !dialogHost.anyOpen
        onSearchRequested: dialogHost.showSearchOverlay()
    }

    Component.onCompleted: homeController.start()
    Component.onDestruction: homeController.stop()

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            Layout.preferredWidth: homeController.sidebarWidth
            Layout.minimumWidth: homeController.sidebarWidth
            Layout.maximumWidth: homeController.sidebarWidth
            Layout.fillHeight: true
            dialogs: dialogHost
        }

        ResizeHandle {
            objectName: "sidebarResizeHandle"
            label: "Resize sidebar"
            Layout.fillHeight: true
            onDragged: dx => homeController.dragSidebar(dx)
            onDragEnded: homeController.endSidebarDrag()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The horizontal tab bar; the vertical one sits beside the content area instead.
            Item {
                objectName: "tabBarSlot"
                visible: !homeController.verticalTabs
                Layout.fillWidth: true
                Layout.preferredHeight: 36

                AppTabBar {
                    anchors.fill: parent
                    vertical: false
                    onToggleOrientation: homeController.toggleTabOrientation()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                Item {
                    objectName: "verticalTabBarSlot"
                    visible: homeController.verticalTabs
                    Layout.preferredWidth: homeController.verticalTabsWidth
                    Layout.minimumWidth: homeController.verticalTabsWidth
                    Layout.maximumWidth: homeController.verticalTabsWidth
                    Layout.fillHeight: true

                    AppTabBar {
                        anchors.fill: parent
                        vertical: true
                        onToggleOrientation: homeController.toggleTabOrientation()
                    }
                }

                ResizeHandle {
                    objectName: "verticalTabsResizeHandle"
                    label: "Resize tab column"
                    visible: homeController.verticalTabs
                    Layout.fillHeight: true
                    onDragged: dx => homeController.dragVerticalTabs(dx)
                    onDragEnded: homeController.endVerticalTabsDrag()
                }

                ContentArea {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }

            // Made when the log opens and dropped when it closes, so each opening starts afresh.
            Loader {
                objectName: "syncLogSlot"
                active: _private.syncLogOpen
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: 200

                sourceComponent: SyncLogPanel {}
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 24

                Text {
                    objectName: "versionLabel"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "v" + Qt.application.version
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                    font.weight: Font.ExtraLight
                    color: Theme.onSurface
                    opacity: 0.4
                }
            }
        }
    }

    DialogHost {
        id: dialogHost

        objectName: "dialogHost"
        anchors.fill: parent
    }
}
