#pragma once

#include <QRgb>

namespace material {

// All tones of one hue at one chroma: tone 0 is black, 100 white, and the chroma is kept wherever
// sRGB allows it.
class TonalPalette
{
public:
    TonalPalette(double hue, double chroma);
    // The palette of a colour's own hue and chroma.
    static TonalPalette fromArgb(QRgb argb);

    [[nodiscard]] QRgb tone(double tone) const;
    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

} // namespace material
