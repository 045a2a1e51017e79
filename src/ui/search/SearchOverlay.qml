import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Kelvra

// Finds an item anywhere by a piece of its title, URL or notes: a card over the dimmed window with
// the query field and the items found. Enter or a click chooses; Escape or a click outside closes.
Popup {
    id: root

    readonly property SearchOverlayModel model: searchModel
    readonly property int maximumHeight: 400

    objectName: "searchOverlay"
    anchors.centerIn: Overlay.overlay
    width: 500
    height: Math.min(root.maximumHeight, column.implicitHeight)
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: Theme.overlayBarrier
    }

    background: Rectangle {
        radius: 12
        color: Theme.cardColor
        layer.enabled: true
        layer.effect: ElevationEffect {
            elevation: 8
        }
    }

    onAboutToShow: {
        searchModel.open()
        queryField.clear()
    }
    onAboutToHide: searchModel.close()

    SearchOverlayModel {
        id: searchModel

        providers: AppProviders
        onCloseRequested: root.close()
    }

    Column {
        id: column

        width: root.availableWidth
        Accessible.role: Accessible.Dialog
        Accessible.name: "Search"

        Item {
            id: fieldArea

            width: column.width
            implicitHeight: queryField.implicitHeight + 24

            TextField {
                id: queryField

                objectName: "searchQueryField"
                x: 12
                y: 12
                width: parent.width - 24
                focus: true
                placeholderText: "Search items by title, URL, or notes..."
                placeholderTextColor: Theme.textMuted
                font: Theme.bodyLarge
                color: Theme.onSurface
                selectByMouse: true
                leftPadding: 40
                rightPadding: 12
                topPadding: 10
                bottomPadding: 10
                Accessible.role: Accessible.EditableText
                Accessible.name: "Search items"
                onTextChanged: searchModel.search(text)
                onAccepted: searchModel.chooseFirst()

                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.width: queryField.activeFocus ? 2 : 1
                    border.color: queryField.activeFocus ? Theme.primary : Theme.outline

                    IconGlyph {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "search"
                        size: 20
                        color: Theme.onSurfaceVariant
                    }
                }
            }
        }

        Divider {
            width: column.width
            visible: searchModel.count > 0
        }

        ListView {
            id: resultList

            objectName: "searchResults"
            width: column.width
            // The card grows with the rows up to its limit, then the list scrolls. The margin keeps
            // the last row's highlight off the card's rounded corners.
            height: Math.min(contentHeight + bottomMargin, root.maximumHeight - fieldArea.implicitHeight - 1)
            bottomMargin: 8
            visible: searchModel.count > 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: searchModel
            Accessible.role: Accessible.List
            Accessible.name: "Search results"
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: row

                required property int index
                required property string title
                required property string location
                required property bool highlighted

                objectName: "searchResult_" + index
                width: ListView.view.width
                height: 48
                // Hidden while put aside for reuse, so screen readers do not list rows that are gone.
                ListView.onPooled: visible = false
                ListView.onReused: visible = true
                color: row.highlighted ? Theme.selectedBackground
                                       : hover.hovered ? Theme.hoverBackground : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: row.location === "" ? row.title : row.title + ", " + row.location
                Accessible.selected: row.highlighted

                HoverHandler {
                    id: hover

                    cursorShape: Qt.PointingHandCursor
                }

                TapHandler {
                    onTapped: row.ListView.view.model.selectResult(row.index)
                }

                IconGlyph {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "public"
                    size: 18
                    color: Theme.onSurfaceVariant
                }

                Column {
                    x: 48
                    width: row.width - x - 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        objectName: "searchResultTitle"
                        width: parent.width
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                    }

                    Text {
                        objectName: "searchResultLocation"
                        width: parent.width
                        visible: row.location !== ""
                        text: row.location
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: Theme.bodySmall
                        color: Theme.textMuted
                    }
                }
            }
        }

        Divider {
            width: column.width
            visible: searchModel.noResults
        }

        Text {
            objectName: "searchNoResults"
            width: column.width
            visible: searchModel.noResults
            padding: 16
            horizontalAlignment: Text.AlignHCenter
            text: "No results found"
            font: Theme.bodyMedium
            color: Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
