import QtQuick
import Kelvra

// One Material Icons glyph, chosen by its icon name ("folder", "close", ...) through the font's
// ligatures. Shows nothing when the icon font is missing rather than the name as a word.
Text {
    id: root

    property string name
    property real size: 24

    width: size
    height: size
    text: Theme.iconsAvailable ? name : ""
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.onSurface
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
