/*
 * Takes a colour's HCT hue and chroma as a palette, then turns any requested tone into ARGB
 * through solveToArgb.
 */
#include "ui/theme/tonalpalette.h"

#include "ui/theme/hct.h"

namespace material {

TonalPalette::TonalPalette(double hue, double chroma)
    : m_hue(hue)
    , m_chroma(chroma)
{}

TonalPalette TonalPalette::fromArgb(QRgb argb)
{
    const Hct hct = Hct::fromArgb(argb);
    return {hct.hue, hct.chroma};
}

QRgb TonalPalette::tone(double tone) const
{
    return solveToArgb(m_hue, m_chroma, tone);
}

} // namespace material
