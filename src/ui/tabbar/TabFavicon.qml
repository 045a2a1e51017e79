import QtQuick
import Kelvra

// A page's icon, loaded from its address; the globe stands in until it has loaded, and for good when
// it cannot be.
Item {
    id: root

    property string source
    property real size: 16

    width: size
    height: size

    Image {
        id: image

        anchors.fill: parent
        source: root.source
        asynchronous: true
        cache: true
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        fillMode: Image.PreserveAspectFit
        visible: status === Image.Ready
    }

    IconGlyph {
        anchors.fill: parent
        visible: image.status !== Image.Ready
        name: "public"
        size: root.size
        color: Theme.textMuted
    }
}
