import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Kelvra

// Switches the tab bar between its two forms: the filled side-panel icon in the vertical form, the
// outlined one in the horizontal form.
Item {
    id: root

    property bool vertical

    signal clicked()

    readonly property string tooltip: vertical ? "Switch to horizontal tabs" : "Switch to vertical tabs"

    objectName: "tabOrientationToggle"
    implicitWidth: 32
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    IconGlyph {
        anchors.centerIn: parent
        visible: root.vertical
        name: "view_sidebar"
        size: 16
        color: Theme.textMuted
    }

    // The icon font has only the filled style, so the outlined icon is drawn on the same 24-unit grid.
    Shape {
        anchors.centerIn: parent
        width: 16
        height: 16
        visible: !root.vertical
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            fillColor: Theme.textMuted
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            scale: Qt.size(16 / 24, 16 / 24)

            PathSvg {
                path: "M2 4v16h20V4z M4 6h11.5v12H4z M17.5 6H20v2.67h-2.5z M17.5 10.67H20v2.66h-2.5z "
                      + "M17.5 15.33H20V18h-2.5z"
            }
        }
    }

    MouseArea {
        id: area

        objectName: "tabOrientationToggleArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    ToolTip.visible: area.containsMouse
    ToolTip.delay: 500
    ToolTip.text: tooltip
}
