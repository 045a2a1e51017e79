import QtQuick
import Kelvra

// A one-pixel line in the theme's divider colour; horizontal unless vertical is set.
Rectangle {
    property bool vertical: false

    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    color: Theme.dividerColor
}
