import QtQuick

// A one-pixel dashed outline of the item's rounded rectangle (corner radius 4): dashes 4 pixels long,
// one every 7 pixels along the outline from its start, the last one cut where the outline ends.
Canvas {
    id: canvas

    property color strokeColor: "black"

    onStrokeColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const r = Math.min(4, width / 2, height / 2)
        const left = 0.5
        const top = 0.5
        const right = width - 0.5
        const bottom = height - 0.5
        ctx.strokeStyle = strokeColor
        ctx.lineWidth = 1
        ctx.setLineDash([4, 3])
        ctx.beginPath()
        ctx.moveTo(left + r, top)
        ctx.lineTo(right - r, top)
        ctx.arcTo(right, top, right, top + r, r)
        ctx.lineTo(right, bottom - r)
        ctx.arcTo(right, bottom, right - r, bottom, r)
        ctx.lineTo(left + r, bottom)
        ctx.arcTo(left, bottom, left, bottom - r, r)
        ctx.lineTo(left, top + r)
        ctx.arcTo(left, top, left + r, top, r)
        ctx.stroke()
    }
}
