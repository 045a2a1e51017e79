import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelvra

// "Check for Updates": busy while the versions document is checked, then the outcome, a download
// button when a newer version has an address, and the version history.
Dialog {
    id: root

    readonly property UpdateDialogModel model: dialogModel

    objectName: "updateDialog"
    title: "Check for Updates"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.background: Theme.dialogBackground

    // The same dark scrim in both themes; the style's own dims the dark window with a light grey.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.54)
    }

    onAboutToShow: dialogModel.open()
    onClosed: dialogModel.close()

    UpdateDialogModel {
        id: dialogModel
    }

    Item {
        implicitWidth: 400
        implicitHeight: 300

        BusyIndicator {
            objectName: "updateBusyIndicator"
            anchors.centerIn: parent
            running: dialogModel.busy
            visible: dialogModel.busy
        }

        ListView {
            objectName: "updateLines"
            anchors.fill: parent
            visible: !dialogModel.busy
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: dialogModel
            ScrollBar.vertical: ScrollBar {}

            // One line of the outcome, drawn by its kind.
            delegate: Column {
                id: line

                required property string kind
                required property string text
                required property string detail

                width: ListView.view.width

                Text {
                    objectName: "updateErrorText"
                    visible: line.kind === "Error"
                    width: parent.width
                    text: line.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.error
                }

                Text {
                    objectName: "updateNewVersionText"
                    visible: line.kind === "NewVersion"
                    width: parent.width
                    text: line.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.titleSmall.family
                    font.pixelSize: Theme.titleSmall.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.onSurface
                }

                Text {
                    objectName: "updateCurrentVersionText"
                    visible: line.kind === "CurrentVersion"
                    width: parent.width
                    topPadding: 4
                    text: line.text
                    textFormat: Text.PlainText
                    font: Theme.bodySmall
                    color: Theme.onSurface
                    opacity: 0.6
                }

                Item {
                    visible: line.kind === "Download"
                    width: parent.width
                    implicitHeight: downloadButton.implicitHeight + 16

                    Button {
                        id: downloadButton

                        objectName: "updateDownloadButton"
                        y: 16
                        highlighted: true
                        text: line.text
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                        onClicked: line.ListView.view.model.download()

                        contentItem: Row {
                            spacing: 8

                            IconGlyph {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "download"
                                size: 18
                                color: Theme.onPrimary
                            }

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: downloadButton.text
                                font: downloadButton.font
                                color: Theme.onPrimary
                            }
                        }
                    }
                }

                Text {
                    objectName: "updateUpToDateText"
                    visible: line.kind === "UpToDate"
                    width: parent.width
                    text: line.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }

                Column {
                    visible: line.kind === "HistoryTitle"
                    width: parent.width
                    topPadding: 16
                    spacing: 12

                    Divider {
                        width: parent.width
                    }

                    Text {
                        objectName: "updateHistoryTitle"
                        text: line.text
                        font.family: Theme.titleSmall.family
                        font.pixelSize: Theme.titleSmall.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.onSurface
                    }
                }

                Column {
                    visible: line.kind === "HistoryEntry"
                    width: parent.width
                    topPadding: 8

                    Text {
                        width: parent.width
                        text: line.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.bodySmall.family
                        font.pixelSize: Theme.bodySmall.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.onSurface
                    }

                    Text {
                        width: parent.width
                        text: line.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: Theme.onSurface
                        opacity: 0.6
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: closeButton.implicitHeight + 16

        Button {
            id: closeButton

            objectName: "updateDialogCloseButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            text: "Close"
            flat: true
            font.capitalization: Font.MixedCase
            Accessible.name: text
            onClicked: root.close()
        }
    }
}
