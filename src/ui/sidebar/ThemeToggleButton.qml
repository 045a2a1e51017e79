import QtQuick
import Kelvra

// System, light, dark: shows the current theme mode and moves to the next one.
HoverOpacityButton {
    required property SidebarModel model

    objectName: "themeToggleButton"
    iconName: model.themeIcon
    label: model.themeTooltip
    onClicked: model.cycleTheme()
}
